/* An object for the run path tests: what it does does not matter. */
#include <math.h>

double elf_fixture_value(double x);
double elf_fixture_value(double x) { return sqrt(x); }

int main(void) { return (int)elf_fixture_value(0.0); }
