/*
 * Passes the command line to the shell, whose result becomes the exit status.
 */
#include "shell/shell.h"

int main(int argc, char** argv) { return plumet::shell::run(argc, argv); }
