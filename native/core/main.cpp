/*
 * Hands the command line to run and exits with its status.
 */
#include "core/run.h"

int main(int argc, char** argv) { return quorva::core::run(argc, argv); }
