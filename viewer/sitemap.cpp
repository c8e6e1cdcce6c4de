#include "viewer/sitemap.h"

namespace vesk::viewer {

bool ParseContents(std::string_view, std::string_view, std::vector<ContentsNode>* contents,
                   std::string*) {
  contents->clear();
  return true;
}
bool ParseIndex(std::string_view, std::string_view, std::vector<IndexKeyword>* index,
                std::string*) {
  index->clear();
  return true;
}
std::string ResolveLocal(std::string_view, std::string_view) { return {}; }

}  // namespace vesk::viewer
