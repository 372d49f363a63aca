localStorage.setItem('plumet.locale', 'fr')
