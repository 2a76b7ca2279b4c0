// Runs the current test again in namespaces of its own (the test binary under unshare, filtered to this test), so
// that it may mount small file systems or put test addresses on a loopback of its own. As root plain namespaces,
// otherwise inside a user namespace.
//
//   TEST(Export, ReadOnlyFolder) {
//       if (!morvane::test::inside_private_namespaces({.mounts = true})) {
//           return; // the outer run: the inner one ran and was judged
//       }
//       ... mount, export ...
//   }
#pragma once

namespace morvane::test {

struct Namespaces {
    bool mounts = false;  // a mount namespace with private propagation
    bool network = false; // a network namespace, its loopback up
};

// True in the inner run. In the outer run, runs the inner one, expects it to pass this test, and returns false.
[[nodiscard]] bool inside_private_namespaces(Namespaces wanted);

// Whether this process is such an inner run (for set-up that only the inner run does).
[[nodiscard]] bool in_private_namespaces() noexcept;

} // namespace morvane::test
