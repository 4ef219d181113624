/*
 * Answers the engine's file system questions with Win32 calls, turning UTF-8 paths into wide ones
 * through file_path before the system sees them. Ownership of a partial output rests on one open
 * handle that does not share deletion: create_owned_file opens it, release_owned_file closes it,
 * and in between the system itself refuses the delete that remove_if_unowned tries. A move or
 * removal by the owner must therefore come after the release, while the flush comes before it.
 * Failures are mostly handed back as system error codes, and the functions keep no state between
 * calls.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform.h"
#include "text.h"
#include "win32_text.h"

namespace mivora {

namespace {

// The path as the file functions take it: absolute ones in the extended form.
std::wstring file_path(const std::string& path) { return wide_from_utf8(extended_windows_path(path)); }

}  // namespace

bool entry_exists(const std::string& path, std::error_code& ec) {
  ec.clear();
  if (::GetFileAttributesW(file_path(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = ::GetLastError();
  // These errors all mean that nothing is there, so the answer is a plain false with `ec` clear.
  // Another one, such as access denied, leaves the question open and is passed on.
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_INVALID_NAME &&
      error != ERROR_BAD_NETPATH && error != ERROR_BAD_NET_NAME) {
    ec = {static_cast<int>(error), std::system_category()};
  }
  return false;
}

bool is_plain_file(const std::string& path) {
  // Through a link, as opening the file would go.
  const HANDLE file = ::CreateFileW(file_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  // The open above asks for attributes only, and its backup flag lets folders open too, so they
  // are ruled out here by attribute. The file type rules out devices such as the console, which
  // can also be opened by name.
  const bool plain = ::GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                     ::GetFileType(file) == FILE_TYPE_DISK;
  ::CloseHandle(file);
  return plain;
}

std::error_code create_folders(const std::string& path) {
  const std::wstring full = file_path(path);
  const auto is_folder = [](const std::wstring& p) {
    const DWORD attributes = ::GetFileAttributesW(p.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  };
  std::size_t from = std::wstring::npos;  // the separator after the root
  // `from` must start behind the part that cannot be created: a drive, or a server with its share.
  // The UNC test comes first because its prefix also begins with the shorter one. In
  // \\?\UNC\srv\share\a the prefix takes 8 characters, server_end is 11 and `from` is 17, so the
  // first folder tried is the one ending in \a.
  if (full.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    const std::size_t server_end = full.find(L'\\', 8);
    if (server_end != std::wstring::npos) from = full.find(L'\\', server_end + 1);  // past \\?\UNC\server\share
  } else if (full.rfind(L"\\\\?\\", 0) == 0) {
    from = full.find(L'\\', 4);  // past \\?\C:
  } else {
    // Not absolute: no path limit to get round.
    std::error_code ec;
    std::filesystem::create_directories(path_from_utf8(path), ec);
    return ec;
  }
  if (is_folder(full)) return {};
  // Each folder from the top down; those that exist are passed.
  while (from != std::wstring::npos && from < full.size()) {
    // For \\?\C:\a\b, `from` goes 6, 8, 10: the first round makes \\?\C:\a, the second the full
    // path, and 10 is the length, which ends the loop.
    std::size_t next = full.find(L'\\', from + 1);
    if (next == std::wstring::npos) next = full.size();
    const std::wstring part = full.substr(0, next);
    if (!is_folder(part) && !::CreateDirectoryW(part.c_str(), nullptr)) {
      const DWORD error = ::GetLastError();
      // Another process may create the folder between the check and the call, so this error counts
      // as success once a second look finds a folder.
      if (error == ERROR_ALREADY_EXISTS) {
        if (!is_folder(part)) return std::make_error_code(std::errc::not_a_directory);  // a file in the way
      } else {
        return {static_cast<int>(error), std::system_category()};
      }
    }
    from = next;
  }
  return {};
}

std::vector<std::string> entry_names(const std::string& folder) {
  std::vector<std::string> names;
  std::wstring pattern = file_path(folder.empty() ? std::string(".") : folder);
  // Without the separator the pattern for D:\out would be D:\out*, which matches the folder's
  // siblings instead of its contents.
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(utf8_from_wide(name));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

std::optional<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // On success the length leaves out the terminator and is below the buffer size; a cut-short
    // name gives a length equal to it. The buffer grows 260, 520 and so on up to 33280, the last
    // size tried.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    // Cut short: try again with more room, up to the longest path there is.
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::filesystem::path> resource_directory() {
  const auto exe = executable_path();
  if (!exe) return std::nullopt;
  return exe->parent_path();
}

// Creating the file and marking it are one step here, so no clean-up can come between and no
// second check is needed. `owner` is set only on success.
std::error_code create_owned_file(const std::string& path, std::intptr_t& owner, bool& taken) {
  // Held open for reading while the conversion runs; the encoder may open it
  // for writing beside this handle, but nobody may delete it.
  const HANDLE file = ::CreateFileW(file_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return {static_cast<int>(error), std::system_category()};
  }
  taken = false;
  owner = reinterpret_cast<std::intptr_t>(file);
  return {};
}

void release_owned_file(std::intptr_t owner) noexcept { ::CloseHandle(reinterpret_cast<HANDLE>(owner)); }

// Both handles must share what the other uses: the owner shares writing, and this one shares
// reading. The mark stays in place throughout.
std::error_code flush_owned_file(std::intptr_t, const std::string& path) {
  // The owning handle only reads; flushing takes one that may write, beside it.
  const HANDLE file = ::CreateFileW(file_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {static_cast<int>(::GetLastError()), std::system_category()};
  std::error_code ec;
  // The error is read before CloseHandle, which could overwrite it.
  if (!::FlushFileBuffers(file)) ec = {static_cast<int>(::GetLastError()), std::system_category()};
  ::CloseHandle(file);
  return ec;
}

// Copying is not allowed in the flags, so a move to another volume fails instead of turning into a
// copy that could be cut off halfway. The partial output lies in the target's own folder, so a
// rename is enough.
std::error_code replace_file_durably(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(file_path(from).c_str(), file_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {static_cast<int>(::GetLastError()), std::system_category()};
  }
  return {};
}

// Links are left alone, since deleting one would remove the link itself. Ownership is not asked
// beforehand: the delete is the test, which leaves no gap between checking and removing.
void remove_if_unowned(const std::string& path) noexcept {
  const std::wstring wide = file_path(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)) != 0) {
    return;
  }
  // Refused while any process holds the file open without sharing deletion:
  // the encoder and Mivora itself while its conversion runs.
  ::DeleteFileW(wide.c_str());
}

void remove_released_file(const std::string& path) noexcept {
  const std::wstring wide = file_path(path);
  // At most 100 tries, 20 ms apart. Only errors that a still open handle can cause are worth
  // waiting for; a file already gone ends the loop at once. Giving up is silent, and the file then
  // stays.
  for (int waited = 0; waited < 2000; waited += 20) {
    if (::DeleteFileW(wide.c_str())) return;
    const DWORD error = ::GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) return;
    ::Sleep(20);
  }
}

namespace {

// `text` as UTF-8, or nothing when it is not valid UTF-16 (an unpaired
// surrogate): such a name could not travel as text and come back the same.
std::optional<std::string> exact_utf8(std::wstring_view text) {
  // The conversion call returns 0 for an empty text as well as for a failure, so the empty case is
  // settled first.
  if (text.empty()) return std::string();
  // The first call only measures, the second fills: a single é is one UTF-16 unit but needs two
  // bytes.
  const int length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  std::string utf8(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), utf8.data(), length,
                        nullptr, nullptr);
  return utf8;
}

}  // namespace

std::error_code list_folder(const std::string& path, bool follow_link, std::vector<FolderEntry>& entries,
                            FolderIdentity& identity) {
  entries.clear();
  identity = {};
  std::wstring folder = file_path(path);
  if (!follow_link) {
    // These attributes belong to the link itself, not its target, so a junction or symbolic link
    // shows up here before the listing would go through it.
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {static_cast<int>(::GetLastError()), std::system_category()};
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  }
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  folder += L'*';
  WIN32_FIND_DATAW data{};
  const HANDLE find =
      ::FindFirstFileExW(folder.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // Not found here means that the folder has no entry at all, as an empty drive root, which
    // lacks even "." and "..". A missing folder gives a path error instead and is reported.
    return error == ERROR_FILE_NOT_FOUND ? std::error_code() : std::error_code(static_cast<int>(error), std::system_category());
  }
  do {
    // A `continue` below still runs the loop's condition, so skipping an entry moves on to the
    // next. dwReserved0 holds a reparse tag only when the reparse attribute is set, hence the
    // order of that test.
    const DWORD attributes = data.dwFileAttributes;
    if (data.cFileName[0] == L'.' || (attributes & FILE_ATTRIBUTE_HIDDEN) != 0) continue;
    // A cloud file's placeholder is a reparse point too, but stands for itself.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(data.dwReserved0)) continue;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) continue;
    auto name = exact_utf8(data.cFileName);
    if (!name) continue;
    entries.push_back({std::move(*name), (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (::FindNextFileW(find, &data));
  // Read before FindClose can change it. If the listing broke off early, the error is returned
  // while `entries` keeps what was read so far.
  const DWORD error = ::GetLastError();
  ::FindClose(find);
  return error == ERROR_NO_MORE_FILES ? std::error_code() : std::error_code(static_cast<int>(error), std::system_category());
}

// A directory link or junction carries the folder attribute itself, so it counts as a folder; a
// path that cannot be queried does not.
bool is_folder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(file_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace mivora
