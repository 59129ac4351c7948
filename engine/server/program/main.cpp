// The stand-alone database server (see engine/server/dbsrvr_program.h).
#include "engine/server/dbsrvr_program.h"

int main(int argc, char** argv) { return korvex::RunDbsrvr(argc, argv); }
