#pragma once
// Small helpers every plug-in library uses for its entry point and service look-ups.
#include "fw/pluginhost.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#define NAS_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace pluginkit {

using fw::plugin::Resolver;

// A routine's address as a registration record holds it.
template <class F> void *Routine(F f)
{
    return reinterpret_cast<void *>(f);
}

// Direct-storage marker for a record (getter and setter both).
inline void *DirectStorage()
{
    return reinterpret_cast<void *>(~std::uintptr_t{0});
}

// One look-up, result kept even when null (services named in a library's start-up).
template <class F> F Resolve(Resolver r, const char *name)
{
    return r ? reinterpret_cast<F>(r(name)) : nullptr;
}

// A service looked up at first use; a null answer is asked again next time.
template <class F> F Lazy(F &cache, Resolver r, const char *name)
{
    if (!cache)
        cache = Resolve<F>(r, name);
    return cache;
}

// Which resolver a library asks for the version announcement: the host's own, or the PPC
// resolver the host hands out through it.
enum class AnnounceThrough { Host, PPC };

// The start of every library's entry point: keeps the host's resolver and its PPC resolver,
// announces the interface version the library is built for, then runs the library's own
// start-up (service look-ups and class registrations).
inline void Start(Resolver resolver, Resolver &host, Resolver &ppc, AnnounceThrough through, void (*startUp)())
{
    host = resolver;
    ppc = Resolve<Resolver>(host, "ResolverPPC");
    if (auto announce = Resolve<fw::plugin::SvcRegisterPluginVersion>(through == AnnounceThrough::PPC ? ppc : host,
                                                                      "RegisterPluginVersion"))
        announce(fw::plugin::kInterfaceVersion);
    startUp();
}

// An address as a 32-bit Integer, where it fits; 0 where it does not (64-bit addresses).
inline fw::plugin::Integer AddressAsInteger(const void *p)
{
    const auto v = reinterpret_cast<std::uintptr_t>(p);
    return v <= 0x7FFFFFFFu ? static_cast<fw::plugin::Integer>(v) : 0;
}

// The low 16 bits of an Integer, as a signed coordinate.
inline std::int16_t Low16(fw::plugin::Integer v)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFFu));
}

} // namespace pluginkit
