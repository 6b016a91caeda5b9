// A separate worker process for the test that kills a run: runs the task queue of the database
// in the folder given as first argument, with the framework clock scaled by the second.
#include "engine_test_support.h"

#include "fw/core.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER CLOCK_SCALE\n", argv[0]);
        return 2;
    }
    enginetest::StartFramework(std::atof(argv[2]));
    enginetest::UseProgramFolder(argv[1]);
    enginetest::FakeHost host;
    host.OpenDatabase();
    return host.RunWorker(600000) ? 0 : 1;
}
