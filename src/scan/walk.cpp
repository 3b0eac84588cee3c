#include "src/scan/walk.h"

#include <algorithm>
#include <optional>

#include "rtl/sysutils.h"

namespace scan {

namespace {

// Every level holds its folder open; a tree nested deeper than any music
// library is refused there rather than let run the walk out of handles or
// stack.
constexpr int kDeepestFolder = 1000;
constexpr std::string_view kNestedTooDeep = "Nested too deep: over 1000 folders";

void WalkFolder(const rtl::TFolder& folder, int depth, WalkVisitor& visitor) {
  rtl::FolderListing found = folder.List();
  if (!found.reason.empty()) {
    visitor.Unreadable(folder.Path(), found.reason);
    return;
  }
  std::sort(found.entries.begin(), found.entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const rtl::FolderEntry& entry : found.entries) {
    if (visitor.Stopped()) return;
    if (!entry.reason.empty()) {
      visitor.Unreadable(rtl::JoinPath(folder.Path(), entry.name), entry.reason);
    } else if (entry.kind == rtl::EntryKind::kFile) {
      visitor.File({&folder, &entry, rtl::JoinPath(folder.Path(), entry.name)});
    } else if (entry.kind == rtl::EntryKind::kFolder && depth >= kDeepestFolder) {
      visitor.Unreadable(rtl::JoinPath(folder.Path(), entry.name), kNestedTooDeep);
    } else if (entry.kind == rtl::EntryKind::kFolder) {
      std::optional<rtl::TFolder> subfolder;
      try {
        subfolder.emplace(folder, entry);
      } catch (const rtl::EStreamError& failure) {
        visitor.Unreadable(rtl::JoinPath(folder.Path(), entry.name), failure.Reason());
        continue;
      }
      WalkFolder(*subfolder, depth + 1, visitor);
    }
  }
}

}  // namespace

rtl::TFileStream OpenFile(const FileToScan& file, rtl::OpenMode mode,
                          const rtl::FileIdentity& expected) {
  if (file.folder != nullptr) return rtl::TFileStream(*file.folder, *file.entry, mode, expected);
  return rtl::TFileStream(file.path, mode, expected);
}

void Walk(const std::string& path, bool into_folders, WalkVisitor& visitor) {
  if (visitor.Stopped()) return;
  if (!into_folders || !rtl::IsFolder(path)) {
    visitor.File({nullptr, nullptr, path});
    return;
  }
  std::optional<rtl::TFolder> folder;
  try {
    folder.emplace(path);
  } catch (const rtl::EStreamError& failure) {
    visitor.Unreadable(path, failure.Reason());
    return;
  }
  WalkFolder(*folder, 1, visitor);
}

}  // namespace scan
