/*
 * Walks each path the user named. A path that is not a folder goes to the visitor as a named file
 * with no folder held. A folder is opened as a HeldFolder and walked depth first, entries in name
 * order. A file is handed over with a shared pointer to its folder, which keeps that folder open
 * while the file is in hand. Failures are told through Unreadable, and the walk goes on with the
 * next entry.
 */
#include "src/scan/walk.h"

#include <algorithm>
#include <utility>

#include "rtl/messages.h"
#include "rtl/sysutils.h"

namespace scan {

namespace {

// Every level holds its folder open; a tree nested deeper than any music
// library is refused there rather than let run the walk out of handles or
// stack.
constexpr int kDeepestFolder = 1000;

void WalkFolder(const std::shared_ptr<HeldFolder>& held, int depth, WalkVisitor& visitor) {
  rtl::FolderListing found = held->folder.List();
  if (!found.reason.empty()) {
    visitor.Unreadable(held->folder.Path(), found.reason);
    return;
  }
  // The entries move into the shared HeldFolder, so the entry pointers handed out with each file
  // stay valid for as long as that folder is held.
  held->entries = std::move(found.entries);
  // In name order; the entries stay where they are, for the files in hand.
  std::vector<const rtl::FolderEntry*> in_order;
  in_order.reserve(held->entries.size());
  for (const rtl::FolderEntry& entry : held->entries) in_order.push_back(&entry);
  std::sort(in_order.begin(), in_order.end(),
            [](const auto* a, const auto* b) { return a->name < b->name; });
  for (const rtl::FolderEntry* listed : in_order) {
    const rtl::FolderEntry& entry = *listed;
    if (visitor.Stopped()) return;
    std::string path = rtl::JoinPath(held->folder.Path(), entry.name);
    if (!entry.reason.empty()) {
      visitor.Unreadable(path, entry.reason);
    } else if (entry.kind == rtl::EntryKind::kFile) {
      visitor.File({held, &entry, std::move(path)});
    } else if (entry.kind == rtl::EntryKind::kFolder && depth >= kDeepestFolder) {
      visitor.Unreadable(path, rtl::Tr("Nested too deep: over 1000 folders"));
    } else if (entry.kind == rtl::EntryKind::kFolder) {
      std::shared_ptr<HeldFolder> subfolder;
      try {
        subfolder = std::make_shared<HeldFolder>(*held, entry);
      } catch (const rtl::EStreamError& failure) {
        visitor.Unreadable(path, failure.Reason());
        // A subfolder that fails to open is reported, and its siblings are still walked.
        continue;
      }
      WalkFolder(subfolder, depth + 1, visitor);
    }
  }
}

}  // namespace

rtl::TFileStream OpenFile(const FileToScan& file, rtl::OpenMode mode,
                          const rtl::FileIdentity& expected) {
  // A file met in a walk is opened through its held folder and entry. A file the user named is
  // opened by its path.
  if (file.held) return rtl::TFileStream(file.held->folder, *file.entry, file.path, mode, expected);
  return rtl::TFileStream(file.path, mode, expected);
}

void Walk(const std::string& path, WalkVisitor& visitor) {
  if (visitor.Stopped()) return;
  if (!rtl::IsFolder(path)) {
    visitor.File({nullptr, nullptr, path});
    return;
  }
  std::shared_ptr<HeldFolder> folder;
  try {
    folder = std::make_shared<HeldFolder>(path);
  } catch (const rtl::EStreamError& failure) {
    visitor.Unreadable(path, failure.Reason());
    return;
  }
  WalkFolder(folder, 1, visitor);
}

}  // namespace scan
