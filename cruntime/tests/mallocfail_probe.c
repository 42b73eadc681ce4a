/* Allocates from three distinct call sites and reports which allocations the
 * failure injection refused. Run in the folder given as the first argument. */
#include <om/ommemory.h>

#include <stdio.h>
#include <unistd.h>

static const char* outcome(void* memory)
{
    om_free(memory);
    return memory ? "ok" : "null";
}

int main(int argc, char** argv)
{
    if (argc > 1 && chdir(argv[1]) != 0)
        return 2;
    printf("malloc=%s ", outcome(om_malloc(16)));
    printf("calloc=%s ", outcome(om_calloc(4, 4)));
    printf("cmalloc=%s\n", outcome(om_cmalloc(8)));
    om_malloc_uninit();
    return 0;
}
