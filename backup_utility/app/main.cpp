/*
 * Hands the process arguments to run_Main and returns its exit code.
 */
#include "App.h"

int main(int argc, char **argv)
{
    return backup::run_Main(argc, argv);
}
