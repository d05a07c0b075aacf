#pragma once

#include "options.h"

// The hidden worker mode: reads jobs from standard input, answers on what was
// standard output (standard output then goes where standard error does, for
// the library's lines), until the input ends. Answers the exit status.
// Descriptor 3 is where a picture asked on standard output ("-") goes.
int RunWorker(Options options);

constexpr int kPictureFd = 3;
