// The installer clean-up program (see purgent/program.h).
#include "purgent/program.h"

int main(int argc, char** argv) { return varnis::purgent::RunPurgent(argc, argv); }
