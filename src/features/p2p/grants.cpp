/*
 * Loads, edits, checks and saves the table of peers that may connect. Authorizer does the work on
 * a map keyed by id text; SharedGrants puts one behind a shared_mutex, so checks can run side by
 * side while clear and replace run alone. replace builds and saves a second table before swapping
 * it in, whereas clear empties the live one first.
 */
#include "features/p2p/grants.h"

#include <mutex>

#include "core/base/utf8.h"
#include "core/json/json.h"
#include "core/store/files.h"

namespace pelmora::p2p {

CoreResult<Authorizer> Authorizer::load(const Path& path) {
  // Only a regular file is opened: a pipe in its place would hold the start and every sync.
  auto text = read_regular_file_if_present(path);
  if (!text) return core_fail("授权表存在但无法读取：" + to_utf8(path), text.error().message);
  Authorizer authorizer(path);
  if (!*text) return authorizer;
  if (!is_valid_utf8(**text)) {
    return core_fail("授权表存在但无法读取：" + to_utf8(path),
                     "stream did not contain valid UTF-8");
  }
  auto file = json::parse<GrantsFile>(**text);
  if (!file) return core_fail("授权表内容非法：" + to_utf8(path), file.error().message);
  for (PeerGrant& grant : file->grants) {
    // Copied before the grant is moved from. Of two grants with the same id the later one stays.
    // The id is not parsed here, so text that differs from EndpointId::text(), even in case, is
    // kept but matches no check.
    std::string key = grant.endpoint_id;
    authorizer.grants_.insert_or_assign(std::move(key), std::move(grant));
  }
  return authorizer;
}

void Authorizer::insert(const EndpointId& id, std::string label, std::uint64_t granted_at_ms) {
  std::string key = id.text();
  grants_.insert_or_assign(key, PeerGrant{key, std::move(label), granted_at_ms});
}

GrantCheck Authorizer::check(const EndpointId& id) const {
  if (grants_.empty()) return GrantCheck::NoGrants;
  return grants_.contains(id.text()) ? GrantCheck::Authorized : GrantCheck::NotAuthorized;
}

CoreResult<> Authorizer::save() const {
  if (!path_) return core_fail("这个 Authorizer 没有绑定路径，无法保存");
  const Path folder = path_->parent_path();
  // A bare file name has no parent folder to create.
  if (!folder.empty()) {
    if (auto made = create_folders(folder); !made) {
      return core_fail("创建授权目录失败：" + to_utf8(folder), made.error().message);
    }
  }
  GrantsFile file;
  for (const auto& [key, grant] : grants_) file.grants.push_back(grant);
  const std::string text = json::to_text(file, json::Style::Pretty);
  if (auto written = write_file_atomic(*path_, text); !written) {
    return core_fail("落盘授权表失败：" + to_utf8(*path_), written.error().message);
  }
  return {};
}

std::size_t SharedGrants::count() const {
  std::shared_lock reading(lock_);
  return authorizer_.size();
}

GrantCheck SharedGrants::check(const EndpointId& id) const {
  std::shared_lock reading(lock_);
  return authorizer_.check(id);
}

CoreResult<> SharedGrants::clear() {
  std::unique_lock writing(lock_);
  authorizer_.reset();
  return authorizer_.save();
}

CoreResult<> SharedGrants::replace(const std::vector<PeerGrant>& grants) {
  std::unique_lock writing(lock_);
  // The file is read afresh, so one that cannot be read or parsed is never overwritten.
  Authorizer next = authorizer_.path() ? TRY(Authorizer::load(*authorizer_.path())) : Authorizer();
  // Loading served only to prove the file valid; its grants are discarded.
  next.reset();
  for (const PeerGrant& grant : grants) {
    // An id that does not parse is skipped without an error, and the call can still succeed.
    if (auto id = EndpointId::parse(grant.endpoint_id)) {
      next.insert(*id, grant.label, grant.granted_at_ms);
    }
  }
  // An error returns from here, before the assignment, so authorizer_ is untouched by a failed
  // save.
  TRY(next.save());
  authorizer_ = std::move(next);
  return {};
}

}  // namespace pelmora::p2p
