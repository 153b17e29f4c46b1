/*
 * Passes the arguments, program name included, to run_command_line and returns its status.
 */
#include "cli/command_line.hpp"

int main(int argc, char** argv) { return arcpatch::run_command_line({argv, argv + argc}); }
