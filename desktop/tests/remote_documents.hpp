#pragma once
// Small catalog and model documents for the catalog services' tests, the files they leave in a
// data folder, and a loopback raw-file host trusted through a test root.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "quorel/gemini/http_agent.hpp"
#include "quorel/gemini/transport.hpp"
#include "quorel/testing/gemini_http_peer.hpp"
#include "quorel/testing/loopback_server.hpp"
#include "quorel/testing/test_ca.hpp"

namespace quorel::desktop::docs {

// A catalog of two languages (or the given JSON list) with one alias and one region.
inline std::string catalog(std::string_view retrieved,
                           std::string_view languages = R"(["en","fr"])", int schema = 1) {
  return "{\"schema\":" + std::to_string(schema) + ",\"retrieved\":\"" + std::string(retrieved) +
         "\",\"languages\":" + std::string(languages) +
         ",\"aliases\":{},\"regions\":{\"fr\":\"FR\",\"en\":\"US\"}}";
}

inline std::string model(std::string_view retrieved, std::string_view name, int schema = 1) {
  return "{\"schema\":" + std::to_string(schema) + ",\"retrieved\":\"" + std::string(retrieved) +
         "\",\"model\":\"" + std::string(name) + "\"}";
}

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The host part of the peer's address, for the services' `host` setting.
inline std::string host_of(const testing::RecordingHttpsPeer& peer) { return peer.url(""); }

// Agent options that trust the test root (timers on the system clock).
inline gemini::HttpAgentOptions trusting(const testing::TestCa& ca) {
  return {nullptr, gemini::TlsSettings::build(*gemini::tls_provider(), {{ca.root_der()}})};
}

inline std::string ok(std::string_view body) { return testing::http_answer(200, "OK", body); }

}  // namespace quorel::desktop::docs
