// setup_wizard: prepares a network storage device for use.
#include "App.h"

#include "fw/application.h"

int main(int argc, char **argv)
{
    fw::InitFramework(argc, argv);
    wizard::SetProtocolDefaults();
    return wizard::run_Main();
}
