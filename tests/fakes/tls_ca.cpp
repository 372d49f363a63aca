/*
 * Creates a throw-away certificate authority and a loopback server certificate by running openssl
 * in a fresh temporary folder. The constructor's steps must keep their order, since the last one
 * signs the server request with the authority's key and the extension file written before it.
 */
#include "tls_ca.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace plumet::fakes {

namespace fs = std::filesystem;

namespace {

void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

ThrowAwayCa::ThrowAwayCa() {
    std::string tmpl = (fs::temp_directory_path() / "plumet-ca.XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs a writable string.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    std::string d = dir_.string();
    // Quoted for the shell, so a folder name with spaces stays one word; '/tmp/x'/ca.key is joined
    // by the shell.
    d.insert(d.begin(), '\'');
    d.push_back('\'');
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(dir_ / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                          "basicConstraints=critical,CA:FALSE\n"
                                          "keyUsage=critical,digitalSignature\n"
                                          "extendedKeyUsage=serverAuth\n";
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=Plumet test CA'"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
        " -keyout " + d + "/ca.key -out " + d + "/ca.pem");
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=127.0.0.1'"
        " -keyout " + d + "/server.key -out " + d + "/server.csr");
    run("openssl x509 -req -days 2 -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
        "/ca.key -CAcreateserial -extfile " + d + "/server.ext -out " + d + "/server.pem");
}

ThrowAwayCa::~ThrowAwayCa() {
    std::error_code ec;
    // The error_code overload reports failure without throwing out of the destructor.
    fs::remove_all(dir_, ec);
}

std::string ThrowAwayCa::ca_pem() const {
    std::ifstream in(dir_ / "ca.pem");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace plumet::fakes
