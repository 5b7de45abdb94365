# The engine's library as CMake builds it (orvex_core), for the fuzz targets
# that link all of it: every source of Source/ except the program's entry,
# the training programs and the development drivers, which have entries of
# their own, and the start-up processor check, which the build compiles for
# the baseline processor and links into each program apart. `make test`
# checks that this list is CMake's (FuzzMakefile.LibrarySources), so a new
# folder of programs cannot break the targets unseen. The training
# programs' library is the training folder without its entry.
ENGINE_LIBRARY_SOURCES = $(filter-out $(ROOT)/Source/protocol/main.cpp $(ROOT)/Source/platform/cpu_check.cpp \
  $(wildcard $(ROOT)/Source/training/*.cpp) $(wildcard $(ROOT)/Source/devtools/*.cpp),$(wildcard $(ROOT)/Source/*/*.cpp))
TRAINING_LIBRARY_SOURCES = $(filter-out $(ROOT)/Source/training/train_main.cpp,$(wildcard $(ROOT)/Source/training/*.cpp))
