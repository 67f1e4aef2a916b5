// The providers the listing asks, one line each, in listing order: virtual
// cameras first, then real ones, so that a test that describes virtual
// cameras knows their indices. A line is X("folder", factory): the folder
// under src/platform/ that holds the provider (its sources named in the
// folder's provider.cmake, which CMakeLists.txt takes for each line here),
// and its factory, `std::unique_ptr<Provider> factory()` in namespace
// lumora::platform, defined in that folder. Adding a provider is its folder
// and one line here (docs/architecture.md).
#pragma once

#include <cstddef>
#include <memory>

#include "platform/provider/provider.h"

#if defined(_WIN32)
// Windows lists its real devices itself: of ours, the virtual cameras.
#define LUMORA_PROVIDERS(X) X("virtual", makeVirtualProvider)
#else
#define LUMORA_PROVIDERS(X)         \
  X("virtual", makeVirtualProvider) \
  X("v4l2", makeV4l2Provider)
#endif

namespace lumora::platform {

#define LUMORA_DECLARE_PROVIDER(folder, factory) std::unique_ptr<Provider> factory();
LUMORA_PROVIDERS(LUMORA_DECLARE_PROVIDER)
#undef LUMORA_DECLARE_PROVIDER

#define LUMORA_PROVIDER_ROW(folder, factory) ProviderFactory{folder, &factory},
inline constexpr ProviderFactory kProviderFactories[] = {LUMORA_PROVIDERS(LUMORA_PROVIDER_ROW)};
#undef LUMORA_PROVIDER_ROW

inline constexpr size_t kProviderCount = std::size(kProviderFactories);

}  // namespace lumora::platform
