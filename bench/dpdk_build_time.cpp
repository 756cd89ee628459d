// Loaded into dpdk-test-acl with LD_PRELOAD by bench/peers.sh: times each rte_acl_build
// call (the building of DPDK's classifier from its rules, the peer of the project's index
// build) on the monotonic clock and writes
//   skipclass-peers: rte_acl_build NS ns status S
// to standard error. dpdk-test-acl itself reports no build time. The real function is
// found with dlsym(RTLD_NEXT), so the program runs as it would without this library.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

using Build = int (*)(void*, const void*);

long long nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

}  // namespace

// The signature of rte_acl_build (struct rte_acl_ctx*, const struct rte_acl_config*), with
// both structures opaque here.
extern "C" int rte_acl_build(void* ctx, const void* cfg) {
  static const Build real = reinterpret_cast<Build>(dlsym(RTLD_NEXT, "rte_acl_build"));
  if (real == nullptr) {
    std::fprintf(stderr, "skipclass-peers: rte_acl_build not found behind the preload\n");
    std::abort();
  }
  const long long start = nowNs();
  const int status = real(ctx, cfg);
  const long long took = nowNs() - start;
  std::fprintf(stderr, "skipclass-peers: rte_acl_build %lld ns status %d\n", took, status);
  return status;
}
