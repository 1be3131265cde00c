// A filter module that declares no factories: only the per-module part is linked in.
#include "Kinetra/BaseClass/ClassFactory.h"
