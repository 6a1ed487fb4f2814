/*
 * Counts every line added but keeps only the first 32 word for word.
 */
#include "config/left_out.h"

#include <utility>

namespace rudodivo {

void LeftOut::add(std::string line)
{
    ++count_;
    if (named_.size() < namedAtMost) {
        named_.push_back(std::move(line));
    }
}

}  // namespace rudodivo
