// The framework's VST2 wrapper includes the VST2 interface under this path; on Debian the
// interface comes from the freely licensed headers of fst-dev.
#pragma once
#include <pluginterfaces/fst/aeffectx.h>
