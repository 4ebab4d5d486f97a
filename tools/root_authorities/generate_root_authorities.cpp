// Build-time generator: turns the public root certificates that Debian's ca-certificates ships
// (one PEM file each, "*.crt", in its Mozilla folder) into the C++ source of the compiled-in trust
// anchors, and prints how many it took. The build host's own trust file is not read: roots its
// owner added locally (an inspection proxy's, say) must not be trusted by the program.
//
//   generate_root_authorities <folder> <output.cpp>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Anchor {
  std::string name;
  std::vector<unsigned char> der;
};

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// The first of CN, O, OU of the subject, as UTF-8; the whole one-line subject when it has none.
std::string subject_label(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  for (int nid : {NID_commonName, NID_organizationName, NID_organizationalUnitName}) {
    const int at = X509_NAME_get_index_by_NID(subject, nid, -1);
    if (at < 0) continue;
    unsigned char* utf8 = nullptr;
    const int len =
        ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    if (len < 0) continue;
    std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(len));
    OPENSSL_free(utf8);
    if (!text.empty()) return text;
  }
  char line[512];
  X509_NAME_oneline(subject, line, sizeof line);
  return line;
}

// A C++ string literal; octal escapes cannot run into the following character.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Appends every certificate of the PEM file `path`; false when one cannot be read.
bool read_pem_file(const std::string& path, std::vector<Anchor>& anchors) {
  std::unique_ptr<BIO, BioFree> in(BIO_new_file(path.c_str(), "r"));
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    return false;
  }
  ERR_clear_error();
  std::size_t found = 0;
  for (;;) {
    std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    unsigned char* der = nullptr;
    const int len = i2d_X509(cert.get(), &der);
    if (len <= 0) {
      std::cerr << "cannot encode a certificate of " << path << "\n";
      return false;
    }
    anchors.push_back({subject_label(cert.get()), {der, der + len}});
    OPENSSL_free(der);
    ++found;
  }
  // The loop ends at the end of the file, which OpenSSL reports as "no start line".
  const unsigned long err = ERR_peek_last_error();
  if ((err != 0 && ERR_GET_REASON(err) != PEM_R_NO_START_LINE) || found == 0) {
    std::cerr << "unreadable certificate in " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: generate_root_authorities <folder> <output.cpp>\n";
    return 2;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> files;
  for (fs::directory_iterator it(argv[1], ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".crt" && it->is_regular_file()) {
      files.push_back(it->path().string());
    }
  }
  if (ec) {
    std::cerr << "cannot read the folder " << argv[1] << " (is ca-certificates installed?)\n";
    return 1;
  }
  // The same source for the same folder, whatever order the folder lists its files in.
  std::sort(files.begin(), files.end());
  std::vector<Anchor> anchors;
  for (const std::string& file : files) {
    if (!read_pem_file(file, anchors)) return 1;
  }
  if (anchors.empty()) {
    std::cerr << "no certificate in " << argv[1] << "\n";
    return 1;
  }

  std::ostringstream out;
  out << "// Generated at build time from " << argv[1] << "; do not edit.\n"
      << "#include \"quorel/gemini/root_authorities.hpp\"\n\n"
      << "#include <array>\n\n"
      << "namespace quorel::gemini {\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    out << "constexpr std::uint8_t kDer" << i << "[] = {";
    const auto& der = anchors[i].der;
    for (std::size_t j = 0; j < der.size(); ++j) {
      if (j % 16 == 0) out << "\n   ";
      char buf[8];
      std::snprintf(buf, sizeof buf, " 0x%02x,", der[j]);
      out << buf;
    }
    out << "\n};\n";
  }
  out << "\nconstexpr std::array<RootAuthority, " << anchors.size() << "> kRoots = {{\n";
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    out << "    {" << literal(anchors[i].name) << ", kDer" << i << "},\n";
  }
  out << "}};\n\n}  // namespace\n\n"
      << "std::span<const RootAuthority> public_root_authorities() { return kRoots; }\n\n"
      << "}  // namespace quorel::gemini\n";

  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out.str();
  file.close();
  if (!file) {
    std::cerr << "cannot write " << argv[2] << "\n";
    return 1;
  }
  std::cout << "generate_root_authorities: " << anchors.size() << " root authorities from "
            << argv[1] << "\n";
  return 0;
}
