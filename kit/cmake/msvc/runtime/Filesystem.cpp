// The operating-system layer of std::filesystem and of the system error
// category's messages, over Win32: Microsoft's library headers call these
// functions, which the static part of Microsoft's run-time defines and
// Wine's run-time DLLs do not export. What std::filesystem needs of them for
// the operations of this project's programs: paths (absolute and
// canonical) and their conversions,
// status, directory listings, making and removing files and folders,
// renaming, copying, resizing, links made and read, the current and the
// temporary folder.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <winioctl.h>

#include <__msvc_system_error_abi.hpp>
#include <cstring>
#include <xfilesystem_abi.h>

namespace {
// The error code belongs to the thread and a later Win32 call may overwrite it. It therefore has
// to be read right after the failure, before any cleanup such as CloseHandle.
__std_win_error lastError() { return __std_win_error{GetLastError()}; }

// Turns the library's scoped enums into the plain flag words that Win32 takes and that the masks
// below combine.
template <class Enum>
unsigned long bits(Enum value) {
  return static_cast<unsigned long>(value);
}

// Joins the halves into one count of 100-nanosecond steps since 1601. A high part of 1 and a low
// part of 0 give 4294967296. The high part is widened before the shift, which would otherwise
// exceed its 32 bits.
long long fileTime(const FILETIME& time) {
  return static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// The library keeps handles as integers in enum types; the step through intptr_t keeps the full
// pointer width.
HANDLE handleOf(__std_fs_file_handle handle) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)); }
HANDLE handleOf(__std_fs_dir_handle handle) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)); }
}  // namespace

extern "C" {

// Only a length of 0 is a failure. When the target is too small, Windows returns the size needed,
// including the terminating null, and this passes as success. The caller has to compare the length
// with its size and call again with a larger buffer.
__std_ulong_and_error __stdcall __std_fs_get_full_path_name(const wchar_t* source, unsigned long size,
                                                             wchar_t* target) noexcept {
  const unsigned long length = GetFullPathNameW(source, size, target, nullptr);
  return {length, length == 0 ? lastError() : __std_win_error::_Success};
}

// Opens only what already exists, and shares reading, writing and deleting so that an open handle
// does not keep others from the file. On failure the invalid handle value is still stored, which
// __std_fs_close_handle ignores.
__std_win_error __stdcall __std_fs_open_handle(__std_fs_file_handle* handle, const wchar_t* name,
                                               __std_access_rights access, __std_fs_file_flags flags) noexcept {
  HANDLE opened = CreateFileW(name, bits(access), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, bits(flags), nullptr);
  *handle = static_cast<__std_fs_file_handle>(reinterpret_cast<intptr_t>(opened));
  return opened == INVALID_HANDLE_VALUE ? lastError() : __std_win_error::_Success;
}

void __stdcall __std_fs_close_handle(__std_fs_file_handle handle) noexcept {
  if (handle != __std_fs_file_handle::_Invalid) CloseHandle(handleOf(handle));
}

// Follows the length convention of __std_fs_get_full_path_name: a length that does not fit the
// buffer is the size to retry with, not an error.
__std_ulong_and_error __stdcall __std_fs_get_final_path_name_by_handle(__std_fs_file_handle handle, wchar_t* target,
                                                                        unsigned long size,
                                                                        __std_fs_volume_name_kind kind) noexcept {
  const unsigned long length = GetFinalPathNameByHandleW(handleOf(handle), target, size, bits(kind));
  return {length, length == 0 ? lastError() : __std_win_error::_Success};
}

__std_win_error __stdcall __std_fs_directory_iterator_open(const wchar_t* pattern, __std_fs_dir_handle* handle,
                                                           __std_fs_find_data* results) noexcept {
  // A search already held in the handle is ended first, so on entry it must be either _Invalid or
  // an open search, not an uninitialized value.
  if (*handle != __std_fs_dir_handle::_Invalid) FindClose(handleOf(*handle));
  // Windows writes a WIN32_FIND_DATAW through the results pointer, so a smaller record would be
  // overrun.
  static_assert(sizeof(__std_fs_find_data) == sizeof(WIN32_FIND_DATAW), "the library's copy of the record");
  // FindExInfoBasic leaves out the short 8.3 names.
  HANDLE found = FindFirstFileExW(pattern, FindExInfoBasic, results, FindExSearchNameMatch, nullptr, 0);
  *handle = static_cast<__std_fs_dir_handle>(reinterpret_cast<intptr_t>(found));
  if (found != INVALID_HANDLE_VALUE) return __std_win_error::_Success;
  const __std_win_error error = lastError();
  // A pattern without a match is turned into the code that also ends a listing, so an empty result
  // looks like a finished one and not like a missing folder. Other errors, such as a path that
  // does not exist, pass through.
  return error == __std_win_error::_File_not_found ? __std_win_error::_No_more_files : error;
}

// The end of the listing is also reported through the error code, as _No_more_files, so the caller
// has to tell that value from a real failure.
__std_win_error __stdcall __std_fs_directory_iterator_advance(__std_fs_dir_handle handle,
                                                              __std_fs_find_data* results) noexcept {
  return FindNextFileW(handleOf(handle), reinterpret_cast<WIN32_FIND_DATAW*>(results)) ? __std_win_error::_Success
                                                                                       : lastError();
}

void __stdcall __std_fs_directory_iterator_close(__std_fs_dir_handle handle) noexcept {
  if (handle != __std_fs_dir_handle::_Invalid) FindClose(handleOf(handle));
}

// Gets by with one query by path when that can answer the request, and opens the file only to
// follow a link or to learn the link count or the reparse tag. The last parameter, attributes the
// caller may already know, is not used.
__std_win_error __stdcall __std_fs_get_stats(const wchar_t* path, __std_fs_stats* stats, __std_fs_stats_flags flags,
                                             __std_fs_file_attr) noexcept {
  const unsigned long wanted = bits(flags);
  const bool follow = (wanted & bits(__std_fs_stats_flags::_Follow_symlinks)) != 0;
  // _Follow_symlinks is an instruction and not a field, so it is taken out before the flags are
  // reported back in _Available.
  const unsigned long fields = wanted & ~bits(__std_fs_stats_flags::_Follow_symlinks);
  WIN32_FILE_ATTRIBUTE_DATA data;
  // This query describes a link itself and not its target, which is why following needs a handle.
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return lastError();
  // The attribute marks other reparse points too, junctions among them, and not just symbolic
  // links.
  const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const unsigned long byHandle = bits(__std_fs_stats_flags::_Link_count) | bits(__std_fs_stats_flags::_Reparse_tag);
  stats->_Reparse_point_tag = __std_fs_reparse_tag::_None;
  stats->_Link_count = 1;
  // Size and time of a plain file are answered here. Asking for _Link_count, or following a link,
  // goes on to the handle below. The defaults set above are not announced in _Available on this
  // path, as neither field was requested.
  if (!(follow && link) && (fields & byHandle) == 0) {
    stats->_Attributes = __std_fs_file_attr{data.dwFileAttributes};
    stats->_File_size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stats->_Last_write_time = fileTime(data.ftLastWriteTime);
    stats->_Available = __std_fs_stats_flags{fields};
    return __std_win_error::_Success;
  }
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder. FILE_FLAG_OPEN_REPARSE_POINT opens the
  // link instead of its target, so it is set only when links are not followed.
  const unsigned long open = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, open, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lastError();
  BY_HANDLE_FILE_INFORMATION info;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  // The tag is queried only if the opened object is itself a reparse point; otherwise the zero
  // from the initializer stays. A failure of either query fails the whole call.
  const bool read = GetFileInformationByHandle(file, &info) &&
                    (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                     GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag));
  // Taken before CloseHandle, which could replace the error code.
  const __std_win_error error = read ? __std_win_error::_Success : lastError();
  CloseHandle(file);
  if (!read) return error;
  stats->_Attributes = __std_fs_file_attr{info.dwFileAttributes};
  stats->_File_size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stats->_Last_write_time = fileTime(info.ftLastWriteTime);
  stats->_Link_count = info.nNumberOfLinks;
  stats->_Reparse_point_tag = __std_fs_reparse_tag{tag.ReparseTag};
  stats->_Available = __std_fs_stats_flags{fields};
  return __std_win_error::_Success;
}

__std_code_page __stdcall __std_fs_code_page() noexcept {
  // File functions with narrow names use the ANSI code page unless the process has switched them
  // to the OEM one.
  return __std_code_page{AreFileApisANSI() ? GetACP() : GetOEMCP()};
}

__std_fs_convert_result __stdcall __std_fs_convert_narrow_to_wide(__std_code_page page, const char* input,
                                                                  int inputLength, wchar_t* output,
                                                                  int outputLength) noexcept {
  // MB_ERR_INVALID_CHARS makes malformed input fail instead of being replaced silently. With an
  // outputLength of 0 nothing is written and the length needed is returned.
  const int length =
      MultiByteToWideChar(static_cast<unsigned>(page), MB_ERR_INVALID_CHARS, input, inputLength, output, outputLength);
  // Windows returns 0 for an empty input as well, and that is reported as an empty result and not
  // as an error.
  return {length, length == 0 && inputLength != 0 ? lastError() : __std_win_error::_Success};
}

__std_fs_convert_result __stdcall __std_fs_convert_wide_to_narrow(__std_code_page page, const wchar_t* input,
                                                                  int inputLength, char* output,
                                                                  int outputLength) noexcept {
  const unsigned code = static_cast<unsigned>(page);
  BOOL lossy = FALSE;
  // The two cases need separate calls: for UTF-8, Windows rejects WC_NO_BEST_FIT_CHARS and a
  // pointer for the lossy flag, but can fail on unpaired surrogates. For other pages, disabling
  // best-fit characters keeps a lookalike from standing in unnoticed, and the flag tells when the
  // default character was used. For example, U+4E2D in code page 1252 sets lossy, so the result is
  // length 0 with error 1113.
  const int length = code == CP_UTF8
                         ? WideCharToMultiByte(code, WC_ERR_INVALID_CHARS, input, inputLength, output, outputLength,
                                               nullptr, nullptr)
                         : WideCharToMultiByte(code, WC_NO_BEST_FIT_CHARS, input, inputLength, output, outputLength,
                                               nullptr, &lossy);
  if (length == 0 && inputLength != 0) return {0, lastError()};
  // ERROR_NO_UNICODE_TRANSLATION: a character the code page cannot hold.
  if (lossy) return {0, __std_win_error{1113}};
  return {length, __std_win_error::_Success};
}

__std_fs_convert_result __stdcall __std_fs_convert_wide_to_narrow_replace_chars(__std_code_page page,
                                                                                const wchar_t* input, int inputLength,
                                                                                char* output,
                                                                                int outputLength) noexcept {
  const unsigned code = static_cast<unsigned>(page);
  // Unlike the strict conversion above, this one accepts loss: what the page cannot hold becomes
  // its default character, and in UTF-8 an unpaired surrogate becomes U+FFFD. Best-fit lookalikes
  // are still ruled out for the other pages.
  const int length = WideCharToMultiByte(code, code == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS, input, inputLength, output,
                                         outputLength, nullptr, nullptr);
  return {length, length == 0 && inputLength != 0 ? lastError() : __std_win_error::_Success};
}

// No size is passed, so the target must have room for __std_fs_temp_path_max characters. Windows
// does not check that the folder exists.
__std_ulong_and_error __stdcall __std_fs_get_temp_path(wchar_t* target) noexcept {
  const unsigned long length = GetTempPathW(static_cast<unsigned long>(__std_fs_temp_path_max), target);
  return {length, length == 0 ? lastError() : __std_win_error::_Success};
}

// A buffer that is too small gives the size needed, including the terminating null, and counts as
// success.
__std_ulong_and_error __stdcall __std_fs_get_current_path(unsigned long size, wchar_t* target) noexcept {
  const unsigned long length = GetCurrentDirectoryW(size, target);
  return {length, length == 0 ? lastError() : __std_win_error::_Success};
}

__std_win_error __stdcall __std_fs_set_current_path(const wchar_t* target) noexcept {
  // The current folder belongs to the process, so the change affects relative paths in its other
  // threads too.
  return SetCurrentDirectoryW(target) ? __std_win_error::_Success : lastError();
}

__std_win_error __stdcall __std_fs_read_reparse_data_buffer(__std_fs_file_handle handle, void* buffer,
                                                            unsigned long size) noexcept {
  // Windows requires somewhere to store the byte count when no OVERLAPPED is given, even though
  // the count is not used here. The handle must be open on the reparse point itself and not on its
  // target.
  unsigned long written = 0;
  return DeviceIoControl(handleOf(handle), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, size, &written, nullptr)
             ? __std_win_error::_Success
             : lastError();
}

// The name returned points into the buffer, so it is valid only as long as the buffer is. It need
// not end with a null character; the length, counted in characters, marks its end.
__std_win_error __stdcall __std_fs_read_name_from_reparse_data_buffer(__std_fs_reparse_data_buffer* buffer,
                                                                      wchar_t** name,
                                                                      unsigned short* length) noexcept {
  // The name to print when there is one, else the name the system uses.
  auto pick = [&](auto& link) {
    // The record stores offsets and lengths in bytes, while the path is an array of two-byte
    // characters. An offset of 24 and a length of 20 give a name that starts at index 12 and has
    // 10 characters.
    const bool printed = link._Print_name_length != 0;
    *name = link._Path_buffer + (printed ? link._Print_name_offset : link._Substitute_name_offset) / sizeof(wchar_t);
    *length = static_cast<unsigned short>((printed ? link._Print_name_length : link._Substitute_name_length) /
                                          sizeof(wchar_t));
  };
  // The two kinds of link have different record layouts, so the tag decides which one to read. For
  // another tag, name and length are left unset.
  if (buffer->_Reparse_tag == bits(__std_fs_reparse_tag::_Symlink)) {
    pick(buffer->_Symbolic_link_reparse_buffer);
  } else if (buffer->_Reparse_tag == bits(__std_fs_reparse_tag::_Mount_point)) {
    pick(buffer->_Mount_point_reparse_buffer);
  } else {
    return __std_win_error::_Reparse_tag_invalid;
  }
  return __std_win_error::_Success;
}

// The first member tells whether this call made the folder. A folder that is already there gives
// false without an error.
__std_fs_create_directory_result __stdcall __std_fs_create_directory(const wchar_t* folder) noexcept {
  if (CreateDirectoryW(folder, nullptr)) return {true, __std_win_error::_Success};
  const __std_win_error error = lastError();
  if (error == __std_win_error::_Already_exists) {
    const unsigned long attributes = GetFileAttributesW(folder);
    // Only an existing folder counts as success; a file of the same name keeps the _Already_exists
    // error, which was saved before this second query.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return {false, __std_win_error::_Success};
  }
  return {false, error};
}

__std_fs_remove_result __stdcall __std_fs_remove(const wchar_t* target) noexcept {
  const unsigned long attributes = GetFileAttributesW(target);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const __std_win_error error = lastError();
    // A target that is not there gives false without an error; other failures of the query, such
    // as denied access, are reported.
    return {false, __std_is_file_not_found(error) ? __std_win_error::_Success : error};
  }
  // The attributes are those of the link itself, so a link to a folder goes to RemoveDirectoryW,
  // which removes the link and leaves its target alone. A real folder has to be empty.
  const bool removed =
      (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(target) != 0 : DeleteFileW(target) != 0;
  return {removed, removed ? __std_win_error::_Success : lastError()};
}

__std_win_error __stdcall __std_fs_rename(const wchar_t* source, const wchar_t* target) noexcept {
  // Replaces an existing target file. Copying is not allowed as a substitute, so moving a file to
  // another volume fails.
  return MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING) ? __std_win_error::_Success : lastError();
}

__std_win_error __stdcall __std_fs_get_file_id(__std_fs_file_id* id, const wchar_t* path) noexcept {
  // Links are followed, since FILE_FLAG_OPEN_REPARSE_POINT is not given, so a symbolic link and
  // its target yield the same id.
  HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lastError();
  BY_HANDLE_FILE_INFORMATION info;
  const bool read = GetFileInformationByHandle(file, &info) != 0;
  const __std_win_error error = read ? __std_win_error::_Success : lastError();
  CloseHandle(file);
  if (read) {
    const unsigned long long index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id->_Volume_serial_number = info.dwVolumeSerialNumber;
    // The index fills only the first 8 bytes; the others are cleared so that ids of the same file
    // are equal byte for byte. On failure the id is left as it was.
    std::memset(id->_Id, 0, sizeof id->_Id);
    std::memcpy(id->_Id, &index, sizeof index);
  }
  return error;
}

__std_win_error __stdcall __std_fs_get_file_attributes_by_handle(__std_fs_file_handle handle,
                                                                 unsigned long* attributes) noexcept {
  FILE_BASIC_INFO info;
  // On failure the caller's attributes are not written.
  if (!GetFileInformationByHandleEx(handleOf(handle), FileBasicInfo, &info, sizeof info)) return lastError();
  *attributes = info.FileAttributes;
  return __std_win_error::_Success;
}

__std_fs_copy_file_result __stdcall __std_fs_copy_file(const wchar_t* source, const wchar_t* target,
                                                       __std_fs_copy_options options) noexcept {
  // The options can carry other flags, so only the bits that say what to do with an existing
  // target are compared.
  const unsigned long existing = bits(options) & bits(__std_fs_copy_options::_Existing_mask);
  // An absent target is copied whatever these options say. For a present one, skipping gives false
  // without an error, no option gives _File_exists, and overwriting matches none of the cases and
  // falls through to the copy.
  if (GetFileAttributesW(target) != INVALID_FILE_ATTRIBUTES) {
    if (existing == bits(__std_fs_copy_options::_Skip_existing)) return {false, __std_win_error::_Success};
    if (existing == bits(__std_fs_copy_options::_None)) return {false, __std_win_error::_File_exists};
    if (existing == bits(__std_fs_copy_options::_Update_existing)) {
      WIN32_FILE_ATTRIBUTE_DATA from, to;
      // The second query runs only if the first succeeds, so the error code belongs to the one
      // that failed.
      if (!GetFileAttributesExW(source, GetFileExInfoStandard, &from) ||
          !GetFileAttributesExW(target, GetFileExInfoStandard, &to))
        return {false, lastError()};
      // Copies only a strictly newer source: with equal times nothing is copied, and the result is
      // false without an error.
      if (fileTime(from.ftLastWriteTime) <= fileTime(to.ftLastWriteTime)) return {false, __std_win_error::_Success};
    }
  }
  // FALSE lets CopyFileW overwrite, which the overwrite and update options depend on.
  if (!CopyFileW(source, target, FALSE)) return {false, lastError()};
  return {true, __std_win_error::_Success};
}

__std_win_error __stdcall __std_fs_create_hard_link(const wchar_t* name, const wchar_t* existing) noexcept {
  // The new name comes first and the existing file second.
  return CreateHardLinkW(name, existing, nullptr) ? __std_win_error::_Success : lastError();
}

__std_win_error __stdcall __std_fs_create_symbolic_link(const wchar_t* link, const wchar_t* target) noexcept {
  // Flags of 0 make a link to a file. The target is not checked, so the link can be made before
  // its target exists.
  return CreateSymbolicLinkW(link, target, 0) ? __std_win_error::_Success : lastError();
}

__std_win_error __stdcall __std_fs_create_directory_symbolic_link(const wchar_t* link, const wchar_t* target) noexcept {
  // Windows keeps the kind in the link itself, so the caller has to know that the target is a
  // folder.
  return CreateSymbolicLinkW(link, target, SYMBOLIC_LINK_FLAG_DIRECTORY) ? __std_win_error::_Success : lastError();
}

__std_win_error __stdcall __std_fs_write_reparse_data_buffer(__std_fs_file_handle handle,
                                                             const __std_fs_reparse_data_buffer* buffer) noexcept {
  unsigned long written = 0;
  // _Reparse_data_length counts only what follows the header of tag, length and reserved field,
  // which take 4 + 2 + 2 = 8 bytes. A data length of 100 therefore sends 108 bytes.
  const unsigned long size = buffer->_Reparse_data_length + 8u;
  // The const_cast is there because DeviceIoControl takes its input through a non-const pointer.
  // The handle needs write access.
  return DeviceIoControl(handleOf(handle), FSCTL_SET_REPARSE_POINT, const_cast<__std_fs_reparse_data_buffer*>(buffer),
                         size, nullptr, 0, &written, nullptr)
             ? __std_win_error::_Success
             : lastError();
}

bool __stdcall __std_fs_is_junction_from_reparse_data_buffer(const __std_fs_reparse_data_buffer* buffer) noexcept {
  // The tag alone decides, so a mounted volume, which has the same tag, also counts as a junction.
  return buffer->_Reparse_tag == bits(__std_fs_reparse_tag::_Mount_point);
}

__std_win_error __stdcall __std_fs_resize_file(const wchar_t* path, unsigned long long size) noexcept {
  // OPEN_EXISTING makes a missing file an error instead of creating it.
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lastError();
  FILE_END_OF_FILE_INFO end;
  // A smaller size cuts off the end of the file and a larger one extends it; no file pointer has
  // to be moved first.
  end.EndOfFile.QuadPart = static_cast<long long>(size);
  const bool resized = SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != 0;
  const __std_win_error error = resized ? __std_win_error::_Success : lastError();
  CloseHandle(file);
  return error;
}

// Only computes a length and leaves the text unchanged: "Access denied." followed by \r\n goes
// from 16 to 14. The size is tested before the character, so empty or all-blank text ends at 0
// without reading before its start.
size_t __stdcall __std_get_string_size_without_trailing_whitespace(const char* text, size_t size) noexcept {
  while (size > 0 && (text[size - 1] == ' ' || text[size - 1] == '\n' || text[size - 1] == '\r' ||
                      text[size - 1] == '\t')) {
    --size;
  }
  return size;
}

size_t __stdcall __std_system_error_allocate_message(unsigned long id, char** text) noexcept {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER Windows allocates the text and stores its address in
  // *text, hence the cast of a char** to char*. Inserts are ignored because no arguments are
  // supplied for placeholders such as %1.
  const unsigned long length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, id, 0, reinterpret_cast<char*>(text), 0, nullptr);
  // A result of 0 means no message was found. Otherwise the length leaves out the line break that
  // still stands in the buffer, so the caller has to use the length and not the terminating null.
  return length == 0 ? 0 : __std_get_string_size_without_trailing_whitespace(*text, length);
}

// The buffer was allocated by FormatMessageA and has to be released with LocalFree, not with free
// or delete. A null pointer is accepted.
void __stdcall __std_system_error_deallocate_message(char* text) noexcept { LocalFree(text); }
}
