// Stands in for the application where the set-up is tested on a running
// system: it runs, as a user's application does, until it is ended.
#include <unistd.h>

int main()
{
    for (;;)
        ::pause();
}
