// The model chosen at start: the newer of the shipped and the cached document (a tie goes to the
// cache), else the client's default.

#include "quorel/base/log.hpp"
#include "quorel/desktop/translation_model.hpp"
#include "quorel/gemini/config.hpp"

namespace quorel::desktop {

namespace {
constexpr std::string_view kEmbeddedTarget = "quorel_desktop::translation_model::embedded";
}  // namespace

TranslationModelService::TranslationModelService(store::Path cache_path)
    : TranslationModelService(std::move(cache_path), Options{}) {}

TranslationModelService::TranslationModelService(store::Path cache_path, Options options)
    : cache_path_(std::move(cache_path)), files_(options.files) {
  if (auto read = store::read_model_file(options.shipped)) {
    shipped_ = std::move(*read);
  } else {
    base::log::error(kEmbeddedTarget, "model: shipped file refused ({})",
                     store::error_text(read.error()));
  }
  auto cached = store::load_cached_model_file(cache_path_, *files_);
  in_use_ = start_copy(shipped_, cached) == StartCopy::Cached ? std::move(cached) : shipped_;
  slot_ = std::make_shared<gemini::ModelSlot>(
      in_use_ ? in_use_->model : gemini::gemini_config_defaults().live_model);
}

}  // namespace quorel::desktop
