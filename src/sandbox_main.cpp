// The sandbox variant of the program: the shipped program's start, with the sandbox's browser opener.
#include "app/sandbox_opener.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    plumet::install_sandbox_opener();
    return plumet::shell::run(argc, argv);
}
