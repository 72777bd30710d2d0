// relcomp: compiles a project's program text into the relay's program image
// and side files.
#include "compiler/driver/driver.h"

int main(int argc, char **argv)
{
    end_compiler(relcomp_start(argc, argv));
}
