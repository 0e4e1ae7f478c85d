#include "engine/detection_load.h"

#include <optional>

#include "platform/paths.h"

namespace ardyx {

std::string trusted_list_file() {
  const std::optional<std::string> data = platform::data_dir();
  if (!data) return "trusted.json";
  return platform::join(platform::join(*data, "ardyx"), "trusted.json");
}

Detector::Sources LoadedDetection::sources(std::shared_ptr<const TrustedList> trusted) const {
  return Detector::Sources{any_sets() ? sets.sets : nullptr, std::move(trusted), rules.rules};
}

LoadedDetection load_detection(const std::vector<std::string>& folders, Caches* caches) {
  LoadedDetection loaded{SignatureSets::load(folders), YaraRules::load(folders)};
  if (caches)
    caches->set_content_rules(loaded.rules.rules ? loaded.rules.rules->fingerprint()
                                                 : std::string());
  return loaded;
}

}  // namespace ardyx
