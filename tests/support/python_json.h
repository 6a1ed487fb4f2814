#pragma once

// Loads JSON bytes with Python's own json module and checks a condition on
// the loaded value `d`, so the byte form is judged by a parser other than
// ours.

#include <string>
#include <string_view>

#include "support/scratch_directory.h"

namespace rudodivo::testing {

// True when python3 loads `json` strictly (no NaN or Infinity, no duplicate
// keys) and `condition` (a Python expression over `d`) holds.
inline bool pythonJsonHolds(std::string_view json, const std::string& condition)
{
    const ScratchDirectory scratch;
    const std::string document = scratch.write("document.json", json);
    const std::string script =
        scratch.write("check.py", "import json, sys\n"
                                  "def strict_pairs(pairs):\n"
                                  "    keys = [k for k, _ in pairs]\n"
                                  "    assert len(keys) == len(set(keys)), 'duplicate key'\n"
                                  "    return dict(pairs)\n"
                                  "def no_constant(name):\n"
                                  "    raise ValueError(name)\n"
                                  "with open(sys.argv[1], 'rb') as f:\n"
                                  "    d = json.loads(f.read().decode('utf-8'), object_pairs_hook=strict_pairs,\n"
                                  "                   parse_constant=no_constant)\n"
                                  "sys.exit(0 if (" +
                                      condition + ") else 1)\n");
    return runQuietly("python3 " + quoted(script) + " " + quoted(document)) == 0;
}

}  // namespace rudodivo::testing
