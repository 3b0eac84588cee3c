// Walking the paths the user named: each file met, in name order, folders
// held open on the way so that nothing swapped into them meanwhile can
// lead the walk, or a repair, elsewhere.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/classes.h"
#include "rtl/folders.h"

namespace scan {

// A folder met on the walk and its entries, in name order: held open for
// as long as a file met in it is in hand.
struct HeldFolder {
  explicit HeldFolder(const std::string& path) : folder(path) {}
  HeldFolder(const HeldFolder& parent, const rtl::FolderEntry& entry)
      : folder(parent.folder, entry) {}

  rtl::TFolder folder;
  std::vector<rtl::FolderEntry> entries;
};

// A file to look at: named by the user, and opened as named (a link
// followed); or met in a walk, and opened through its folder (a link
// refused).
struct FileToScan {
  std::shared_ptr<const HeldFolder> held;  // the folder it was met in; none if named
  const rtl::FolderEntry* entry = nullptr;
  std::string path;  // as the listing shows it
};

// `expected`: see rtl::TFileStream.
rtl::TFileStream OpenFile(const FileToScan& file, rtl::OpenMode mode,
                          const rtl::FileIdentity& expected = {});

class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  virtual void File(FileToScan file) = 0;
  // A folder, or an entry of one, that could not be read.
  virtual void Unreadable(const std::string& path, std::string_view reason) = 0;
  // Asked before each file and folder: true ends the walk there.
  virtual bool Stopped() const = 0;
};

// Visits `path`: the file, or every file in the folder and those below, in
// name order, as fd, ripgrep and tag editors take a folder. Links met in a
// folder are passed over, as are devices, pipes and sockets; a link the
// user named is followed.
void Walk(const std::string& path, WalkVisitor& visitor);

}  // namespace scan
