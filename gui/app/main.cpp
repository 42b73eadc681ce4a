/*
 * Hands the arguments to taveloMain and returns its exit code.
 */
#include "gui/app/TaveloStart.h"

int main(int argc, char** argv)
{
    return taveloMain(argc, argv);
}
