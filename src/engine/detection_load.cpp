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
  if (caches) {
    // The clean records stand for the rule files and for the hash sets: a container recorded
    // clean is opened again once either changes, so that a member listed since is found.
    std::string fingerprint = loaded.rules.rules ? loaded.rules.rules->fingerprint() : "";
    if (loaded.sets.sets) {
      const std::string sets = loaded.sets.sets->threat_fingerprint();
      if (!sets.empty()) fingerprint += "|sets:" + sets;
    }
    caches->set_content_rules(fingerprint);
  }
  return loaded;
}

}  // namespace ardyx
