/*
 * Makes a self-signed P-256 CA and a server certificate signed by it, by running openssl in the
 * TempDir in a fixed order: two keys, then the CA request and its self-signature, then the server
 * request signed with the CA key. Each step reads files the earlier steps wrote.
 */
#include "support/test_ca.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "toolchain/process.h"

namespace morvane::test {

namespace {

void openssl(std::filesystem::path const& dir, std::vector<std::string> const& args) {
    auto cmd = proc::command("/usr/bin/openssl");
    cmd.add_args(args);
    cmd.cwd = dir;
    auto const out = proc::run(std::move(cmd));
    if (!out.status.success()) {
        // Names the failing openssl subcommand, the first argument, and adds its stderr.
        throw std::runtime_error{"openssl " + args.front() + " failed: " + out.err};
    }
}

} // namespace

TestCa::TestCa() : dir_{"morvane-ca"} {
    auto const& d = dir_.path();
    write_file(d / "ca.cnf", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                             "subjectKeyIdentifier=hash\n");
    write_file(d / "server.cnf", "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                 "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n"
                                 "authorityKeyIdentifier=keyid\n");
    for (auto const* name : {"ca", "server"}) {
        openssl(d, {"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", std::string{name} + ".key"});
    }
    openssl(d, {"req", "-new", "-key", "ca.key", "-subj", "/CN=Morvane Test CA", "-out", "ca.csr"});
    // The extension file marks this certificate as a CA allowed to sign certificates; both
    // certificates are valid for two days.
    openssl(d, {"x509", "-req", "-in", "ca.csr", "-signkey", "ca.key", "-days", "2", "-extfile", "ca.cnf", "-out",
                "ca.pem"});
    openssl(d, {"req", "-new", "-key", "server.key", "-subj", "/CN=127.0.0.1", "-out", "server.csr"});
    openssl(d, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", "2", "-days",
                "2", "-extfile", "server.cnf", "-out", "server.pem"});
}

} // namespace morvane::test
