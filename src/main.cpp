/*
 * Hands the arguments to run; the exit status is 0 once it returns.
 */
#include "shell/lib.h"

int main(int argc, char** argv) { zelmapp::lib::run(argc, argv); }
