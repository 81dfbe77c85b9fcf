/*
 * Builds, reads and checks the access lists of files and folders. `rights_for` puts the current
 * user's SID into a security descriptor for something new, `restrict_to_owner` lays that same list
 * on an existing path, and `is_owner_only` reads a list back and compares its holders with the
 * user and the system.
 */
#include "core/platform/windows/access_rights.h"

#include <aclapi.h>
#include <sddl.h>

namespace pelmora::platform {
namespace {

using native::AccessRights;
using native::checked;
using native::fail_win32;

struct CurrentUser {
  alignas(TOKEN_USER) std::byte sid[SECURITY_MAX_SID_SIZE];
};

Result<CurrentUser> current_user() {
  HANDLE value = nullptr;
  TRY(checked(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &value)));
  const native::Handle token(value);

  // TOKEN_USER holds only a pointer to the SID; the system writes the SID itself behind the
  // header, so the buffer has room for the largest one.
  struct {
    TOKEN_USER header;
    CurrentUser room_for_sid;
  } answer;
  DWORD size = 0;
  TRY(checked(::GetTokenInformation(token.get(), TokenUser, &answer, sizeof(answer), &size)));
  CurrentUser user;
  // The SID that the header points to lies in `answer`, which ends with this call, so its bytes
  // are copied out.
  TRY(checked(::CopySid(sizeof(user.sid), user.sid, answer.header.User.Sid)));
  return user;
}

Result<AccessRights> read_rights(const Path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD code =
      ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) return fail_win32(code);
  return AccessRights(descriptor);
}

/// Null when everyone may do everything.
ACL* access_list(const AccessRights& rights) {
  BOOL present = FALSE, defaulted = FALSE;
  ACL* list = nullptr;
  ::GetSecurityDescriptorDacl(rights.get(), &present, &list, &defaulted);
  // A missing list and a null one both grant everything, so both give null. An empty list grants
  // nothing and is not null.
  return present ? list : nullptr;
}

}  // namespace

Result<AccessRights> native::rights_for(Access access) {
  if (access == Access::Default) return AccessRights();
  auto user = TRY(current_user());
  wchar_t* sid = nullptr;
  TRY(checked(::ConvertSidToStringSidW(user.sid, &sid)));
  const LocalMemory<wchar_t> owner(sid);

  // Nothing is inherited; the user and the system get all access, and a folder hands that down.
  const auto text = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")(A;OICI;FA;;;SY)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  TRY(checked(::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr)));
  return AccessRights(descriptor);
}

AccessRights native::rights_of(const Path& model) {
  return read_rights(model).value_or(AccessRights());
}

Result<> restrict_to_owner(const Path& path) {
  const auto rights = TRY(native::rights_for(Access::OwnerOnly));
  return checked(::SetFileSecurityW(
      path.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, rights.get()));
}

Result<bool> is_owner_only(const Path& path) {
  auto user = TRY(current_user());
  const auto rights = TRY(read_rights(path));
  // The list lies inside the memory that `rights` owns, so `rights` must outlive the loop.
  ACL* const list = access_list(rights);
  if (list == nullptr) return false;

  for (DWORD index = 0; index < list->AceCount; ++index) {
    void* found = nullptr;
    TRY(checked(::GetAce(list, index, &found)));
    auto* const entry = static_cast<ACCESS_ALLOWED_ACE*>(found);
    // A denial only takes access away, so it cannot let anyone else in. Entry types other than
    // plain allow and deny are not interpreted and count as "not owner-only".
    if (entry->Header.AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (entry->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    const PSID holder = &entry->SidStart;
    if (!::EqualSid(holder, user.sid) && !::IsWellKnownSid(holder, WinLocalSystemSid)) return false;
  }
  return true;
}

}  // namespace pelmora::platform
