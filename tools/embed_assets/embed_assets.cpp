// Turns the page build's output folder into a C++ source holding every file as one Brotli stream
// (quality 11, largest window), its decoded size, and the SHA-256 of the one script bundle as a
// content-policy source. Refuses a folder with no bundle or two, and an HTML page holding an inline
// script or style: the served policy would block them.
//
//   embed_assets <folder> <output.cpp> <namespace> <function>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;
  std::string bytes;
  std::string stored;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_text(std::string_view key) {
  for (std::string_view ext : {".html", ".js", ".css", ".svg", ".json", ".txt", ".map"}) {
    if (key.ends_with(ext)) return true;
  }
  return false;
}

std::optional<std::string> compress(const File& f) {
  std::size_t size = BrotliEncoderMaxCompressedSize(f.bytes.size());
  if (size == 0) size = f.bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS,
                             is_text(f.key) ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             f.bytes.size(), reinterpret_cast<const std::uint8_t*>(f.bytes.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::optional<std::string> sha256_base64(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }
  std::string text(4 * ((length + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest,
                          static_cast<int>(length));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// The first inline script or style of a page, described; nothing when there is none. A lax
// scanner is enough: the page is our own build's output.
std::optional<std::string> inline_content(std::string_view html) {
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i, 4) == "<!--") {
      std::size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 3;
      continue;
    }
    std::size_t j = i + 1;
    if (j >= html.size() || !std::isalpha(static_cast<unsigned char>(html[j]))) {
      ++i;
      continue;
    }
    while (j < html.size() &&
           (std::isalnum(static_cast<unsigned char>(html[j])) || html[j] == '-')) {
      ++j;
    }
    std::string tag = lower(html.substr(i + 1, j - i - 1));
    bool has_src = false;
    // Attributes up to the tag's end.
    while (j < html.size() && html[j] != '>') {
      if (std::isspace(static_cast<unsigned char>(html[j])) || html[j] == '/') {
        ++j;
        continue;
      }
      std::size_t name_start = j;
      while (j < html.size() && !std::isspace(static_cast<unsigned char>(html[j])) &&
             html[j] != '=' && html[j] != '>' && html[j] != '/') {
        ++j;
      }
      std::string name = lower(html.substr(name_start, j - name_start));
      if (j < html.size() && html[j] == '=') {
        ++j;
        if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
          char quote = html[j];
          std::size_t close = html.find(quote, j + 1);
          j = close == std::string_view::npos ? html.size() : close + 1;
        } else {
          while (j < html.size() && !std::isspace(static_cast<unsigned char>(html[j])) &&
                 html[j] != '>') {
            ++j;
          }
        }
      }
      if (name == "style") return "a style attribute on <" + tag + ">";
      if (name.size() > 2 && name.starts_with("on")) return "an event handler " + name;
      if (name == "src") has_src = true;
    }
    std::size_t after = j < html.size() ? j + 1 : j;
    if (tag == "style") return std::string("a <style> element");
    if (tag == "script") {
      std::size_t close = lower(html.substr(after)).find("</script");
      std::string_view body =
          html.substr(after, close == std::string::npos ? std::string_view::npos : close);
      bool blank = std::all_of(body.begin(), body.end(),
                               [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
      if (!has_src || !blank) return std::string("an inline <script>");
      i = close == std::string::npos ? html.size() : after + close;
      continue;
    }
    i = after;
  }
  return std::nullopt;
}

std::string c_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

int fail(const std::string& message) {
  std::fprintf(stderr, "embed_assets: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return fail("usage: embed_assets <folder> <output.cpp> <namespace> <function>");
  auto started = std::chrono::steady_clock::now();
  fs::path root = argv[1];
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return fail(root.string() + " is not a folder");

  std::vector<File> files;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    File f;
    f.key = "/" + fs::relative(it->path(), root).generic_string();
    f.bytes = read_file(it->path());
    files.push_back(std::move(f));
  }
  if (ec) return fail("cannot read " + root.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  const File* bundle = nullptr;
  for (const File& f : files) {
    if (f.key.starts_with("/assets/") && f.key.ends_with(".js")) {
      if (bundle != nullptr) return fail("two script bundles: " + bundle->key + " and " + f.key);
      bundle = &f;
    }
    if (f.key.ends_with(".html")) {
      if (auto problem = inline_content(f.bytes)) {
        return fail(f.key + " holds " + *problem + ", which the page policy refuses");
      }
    }
  }
  if (bundle == nullptr) return fail("no script bundle under /assets/ in " + root.string());
  std::optional<std::string> hash = sha256_base64(bundle->bytes);
  if (!hash) return fail("SHA-256 failed");

  std::size_t stored_total = 0, decoded_total = 0;
  std::ostringstream out;
  out << "// Generated by embed_assets from " << root.generic_string() << "; do not edit.\n"
      << "#include <cstdint>\n\n#include \"quorel/shell/assets.hpp\"\n\nnamespace {\n\n";
  for (std::size_t n = 0; n < files.size(); ++n) {
    std::optional<std::string> stored = compress(files[n]);
    if (!stored) return fail("brotli failed on " + files[n].key);
    files[n].stored = std::move(*stored);
    stored_total += files[n].stored.size();
    decoded_total += files[n].bytes.size();
    out << "// " << files[n].key << "\nconstexpr std::uint8_t kData" << n << "[] = {";
    for (std::size_t b = 0; b < files[n].stored.size(); ++b) {
      if (b % 24 == 0) out << "\n";
      out << static_cast<unsigned>(static_cast<unsigned char>(files[n].stored[b])) << ",";
    }
    out << "};\n";
  }
  out << "\nconstexpr quorel::shell::EmbeddedAsset kEntries[] = {\n";
  for (std::size_t n = 0; n < files.size(); ++n) {
    out << "    {" << c_string(files[n].key) << ", kData" << n << ", " << files[n].bytes.size()
        << "},\n";
  }
  out << "};\n\nconstexpr quorel::shell::CspHash kGlobalHashes[] = {\n"
      << "    {quorel::shell::CspHashKind::script, " << c_string("'sha256-" + *hash + "'")
      << "},\n};\n\n}  // namespace\n\nnamespace " << argv[3] << " {\n\n"
      << "quorel::shell::AssetSet " << argv[4] << "() { return {kEntries, kGlobalHashes}; }\n\n"
      << "}  // namespace " << argv[3] << "\n";

  fs::path target = argv[2];
  fs::path temporary = target;
  temporary += ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file.flush()) return fail("cannot write " + temporary.string());
  }
  fs::rename(temporary, target, ec);
  if (ec) return fail("cannot write " + target.string() + ": " + ec.message());

  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  started)
                .count();
  std::printf("embed_assets: %zu files, %zu bytes stored, %zu decoded, bundle %s, %lld ms\n",
              files.size(), stored_total, decoded_total, bundle->key.c_str(),
              static_cast<long long>(ms));
  return 0;
}
