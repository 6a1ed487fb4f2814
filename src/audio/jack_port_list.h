#pragma once

// A port list libjack handed out (jack_get_ports), freed with jack_free.

#include <jack/jack.h>

#include <memory>

namespace rudodivo {

struct JackPortListFree {
    void operator()(const char** ports) const { jack_free(static_cast<void*>(ports)); }
};
using JackPortList = std::unique_ptr<const char*, JackPortListFree>;

}  // namespace rudodivo
