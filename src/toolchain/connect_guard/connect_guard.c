// morvane-connect-guard.so: preloaded into every tool that fetches for a page address (toolchain/tool_network.h),
// so that the program's proxy on 127.0.0.1:<MORVANE_TOOL_PROXY_PORT> is the one internet peer the tool can reach,
// whatever a remote playlist, a redirect or the user's own tool configuration names.
//
// connect, and sendto, sendmsg and sendmmsg with a destination, fail with EACCES for every destination other than
// 127.0.0.1 on that port, whatever its family says (the kernel reads AF_UNSPEC on an internet socket as AF_INET),
// except local sockets and netlink; every call without a destination goes on to the next definition unchanged.
// Without a valid port in the environment no internet destination is allowed at all.
//
// Plain C on purpose: no allocation, no locks, nothing but loads, stores and the real call, so that the wrappers
// are as safe in a signal handler or a freshly forked child as the functions they stand for.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>

typedef int (*connect_fn)(int, struct sockaddr const*, socklen_t);
typedef ssize_t (*sendto_fn)(int, void const*, size_t, int, struct sockaddr const*, socklen_t);
typedef ssize_t (*sendmsg_fn)(int, struct msghdr const*, int);
typedef int (*sendmmsg_fn)(int, struct mmsghdr*, unsigned int, int);

// The allowed port, 0 for none; -1 until the environment was read. Written once with the same value by whichever
// thread gets there first (a library's constructor may connect before ours has run).
static int allowed_port = -1;

static int port_from_environment(void) {
    char const* text = getenv("MORVANE_TOOL_PROXY_PORT");
    if (text == NULL || *text == '\0') {
        return 0;
    }
    int port = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return 0;
        }
        port = port * 10 + (*text - '0');
        if (port > 65535) {
            return 0;
        }
    }
    return port;
}

static int proxy_port(void) {
    int port = __atomic_load_n(&allowed_port, __ATOMIC_ACQUIRE);
    if (port < 0) {
        port = port_from_environment();
        __atomic_store_n(&allowed_port, port, __ATOMIC_RELEASE);
    }
    return port;
}

static void* next_definition(void** slot, char const* name) {
    void* fn = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (fn == NULL) {
        fn = dlsym(RTLD_NEXT, name);
        __atomic_store_n(slot, fn, __ATOMIC_RELEASE);
    }
    return fn;
}

static void* real_connect;
static void* real_sendto;
static void* real_sendmsg;
static void* real_sendmmsg;

__attribute__((constructor)) static void resolve_at_load(void) {
    proxy_port();
    next_definition(&real_connect, "connect");
    next_definition(&real_sendto, "sendto");
    next_definition(&real_sendmsg, "sendmsg");
    next_definition(&real_sendmmsg, "sendmmsg");
}

// Whether a call may go to this destination. No destination, or one too short to name a family, is left to the
// kernel's own answer.
static int allowed(void const* addr, socklen_t length) {
    if (addr == NULL || length < sizeof(sa_family_t)) {
        return 1;
    }
    sa_family_t family;
    memcpy(&family, (char const*)addr + offsetof(struct sockaddr, sa_family), sizeof family);
    if (family == AF_UNIX || family == AF_NETLINK) {
        return 1;
    }
    if (family != AF_INET || length < sizeof(struct sockaddr_in)) {
        return 0;
    }
    struct sockaddr_in in;
    memcpy(&in, addr, sizeof in);
    int const port = proxy_port();
    return port != 0 && in.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(in.sin_port) == port;
}

static int refuse(void) {
    errno = EACCES;
    return -1;
}

static int missing(void) {
    errno = ENOSYS;
    return -1;
}

int connect(int fd, struct sockaddr const* addr, socklen_t length) {
    connect_fn const next = (connect_fn)next_definition(&real_connect, "connect");
    if (!allowed(addr, length)) {
        return refuse();
    }
    return next != NULL ? next(fd, addr, length) : missing();
}

ssize_t sendto(int fd, void const* data, size_t size, int flags, struct sockaddr const* addr, socklen_t length) {
    sendto_fn const next = (sendto_fn)next_definition(&real_sendto, "sendto");
    if (!allowed(addr, length)) {
        return refuse();
    }
    return next != NULL ? next(fd, data, size, flags, addr, length) : missing();
}

ssize_t sendmsg(int fd, struct msghdr const* message, int flags) {
    sendmsg_fn const next = (sendmsg_fn)next_definition(&real_sendmsg, "sendmsg");
    if (message != NULL && !allowed(message->msg_name, message->msg_namelen)) {
        return refuse();
    }
    return next != NULL ? next(fd, message, flags) : missing();
}

int sendmmsg(int fd, struct mmsghdr* messages, unsigned int count, int flags) {
    sendmmsg_fn const next = (sendmmsg_fn)next_definition(&real_sendmmsg, "sendmmsg");
    for (unsigned int i = 0; messages != NULL && i < count; ++i) {
        if (!allowed(messages[i].msg_hdr.msg_name, messages[i].msg_hdr.msg_namelen)) {
            return refuse();
        }
    }
    return next != NULL ? next(fd, messages, count, flags) : missing();
}
