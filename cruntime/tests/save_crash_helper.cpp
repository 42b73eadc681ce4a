// Saves a file with backup and kills itself with SIGKILL at the step given
// on the command line (0: never), so a test sees what a crash there leaves.
#include "cruntime/io/omfile_internal.h"
#include "om/omfile.h"
#include "om/omutf8.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

int gStopStep = 0;

void stopAt(int step)
{
    if (step == gStopStep)
        std::raise(SIGKILL);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    gStopStep = std::atoi(argv[3]);
    om_file_set_save_step_hook_for_testing(stopAt);
    const char* content = argv[2];
    if (std::strcmp(argv[4], "utf8") == 0)
        return om_utf8file_data_save_with_backup(argv[1], content, std::strlen(content)) == 0 ? 0 : 1;
    return om_file_data_save_with_backup(argv[1], content, std::strlen(content)) == 0 ? 0 : 1;
}
