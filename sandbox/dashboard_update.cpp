// GET /api/v1/version/check, POST /api/v1/update/{apply,rollback}: agent software releases.

#include <charconv>

#include "api/requests.hpp"
#include "dashboard_common.hpp"

namespace pvx::sandbox::dashboard {

namespace {

// A body that is not a record of models/.
struct ApplyBody {
  // Empty means the last published release.
  std::string TargetVersion;
};
// Binds the JSON key target_version to TargetVersion, the one field of ApplyBody, for
// body<ApplyBody>.
constexpr auto recordFields(const ApplyBody*) {
  using models::field;
  return std::make_tuple(field("target_version", &ApplyBody::TargetVersion));
}

// True only when both strings parse and a is greater, compared part by part as numbers: "1.10.0"
// is newer than "1.9.5", and an unreadable side gives false.
bool newer(std::string_view a, std::string_view b) {
  auto va = parseVersion(a);
  auto vb = parseVersion(b);
  return va && vb && *va > *vb;
}

// A linear search by exact version text, so "v1.2.3" and "1.2.3" are different releases here.
const Release* findRelease(const UpdateState& u, std::string_view version) {
  for (const auto& r : u.Releases) {
    if (r.Version == version) return &r;
  }
  return nullptr;
}

}  // namespace

void addUpdateRoutes(Router& router, State& state) {
  router.add("GET", "/api/v1/version/check", Access::AdminKey,
             [&state](const Request& request, const Params&) {
               // A missing current_version becomes an empty string, which does not parse and so
               // falls back to the installed version.
               const std::string asked = request.queryValue("current_version").value_or("");
               return answer(state.read([&](const Data& d) {
                 const UpdateState& u = d.Updates;
                 api::VersionInfo info;
                 // A version we cannot read (a development build says "dev") is compared as the
                 // fleet's.
                 info.CurrentVersion = parseVersion(asked) ? asked : u.Installed;
                 // The last entry of Releases is taken as the latest, whatever its number; with no
                 // releases, no update is reported.
                 if (!u.Releases.empty()) {
                   const Release& latest = u.Releases.back();
                   info.LatestVersion = latest.Version;
                   info.IsUpdateAvailable = newer(latest.Version, info.CurrentVersion);
                   // Notes, download URL and checksum are filled in only when an update is
                   // available.
                   if (info.IsUpdateAvailable) {
                     info.ReleaseNotes = latest.ReleaseNotes;
                     info.DownloadURL = latest.DownloadURL;
                     info.Checksum = latest.Checksum;
                   }
                 }
                 return info;
               }));
             });
  router.add(
      "POST", "/api/v1/update/apply", Access::AdminKey,
      [&state](const Request& request, const Params&) {
        auto in = body<ApplyBody>(request);
        if (!in) return errorResponse(in.error());
        return answer(state.write([&](Change& c) {
          UpdateState& u = c.data.Updates;
          api::UpdateResponse out;
          std::string target = in->TargetVersion;
          // An empty target means the last release; with no releases it stays empty and fails the
          // lookup below.
          if (target.empty() && !u.Releases.empty()) target = u.Releases.back().Version;
          // An unknown target returns a message listing the published versions, joined with ", ",
          // without touching any agent or setting Success.
          if (!findRelease(u, target)) {
            std::string published;
            for (const auto& r : u.Releases)
              published += (published.empty() ? "" : ", ") + r.Version;
            out.Message =
                "version " + target + " is not a published release (published: " + published + ")";
            return out;
          }
          // Re-applying the installed version changes nothing.
          if (target == u.Installed) {
            out.Message = "version " + target + " is already installed";
            return out;
          }
          // Only reachable agents take the update; offline ones keep what they have.
          std::int64_t updated = 0;
          // Replaced holds only the agents changed by this apply, so a rollback undoes the latest
          // apply alone.
          u.Replaced.clear();
          for (auto& a : c.data.Agents) {
            // Agents already on the target are skipped and not counted; the rest are recorded with
            // their old version before they are changed.
            if ((a.Status == "online" || a.Status == "degraded") && a.Version != target) {
              u.Replaced.push_back({a.ID, a.Version});
              a.Version = target;
              ++updated;
            }
          }
          // agentsChanged is called even when no agent was updated.
          c.agentsChanged();
          out.Success = true;
          out.PreviousVersion = u.Installed;
          out.NewVersion = target;
          out.Message = "Updated " + std::to_string(updated) + " reachable agents to " + target;
          // Previous takes the old installed version, which is what rollback restores.
          u.Previous = u.Installed;
          u.Installed = target;
          c.audit({.eventType = "update.applied",
                   .category = "system",
                   .action = "Applied agent update " + out.PreviousVersion + " -> " + target,
                   .resourceType = "agent_release",
                   .resourceId = target,
                   .metadata = {{"previousVersion", text(out.PreviousVersion)},
                                {"newVersion", text(target)},
                                {"agents", Value::makeNumber(static_cast<double>(updated))}}},
                  actorOf(request));
          return out;
        }));
      });
  router.add(
      "POST", "/api/v1/update/rollback", Access::AdminKey,
      [&state](const Request& request, const Params&) {
        return answer(state.write([&](Change& c) {
          UpdateState& u = c.data.Updates;
          api::RollbackResponse out;
          // With no previous version, for example before any apply or right after a rollback,
          // nothing changes and Success is not set.
          if (u.Previous.empty()) {
            out.Message = "no previous version to roll back to (installed: " + u.Installed + ")";
            return out;
          }
          // The agents the update changed go back to what they had; the rest are left alone.
          for (const auto& [agentID, version] : u.Replaced) {
            models::Agent* a = c.data.agent(agentID);
            // An agent gone from the data, or moved to some other version since the apply, is left
            // as it is.
            if (a && a->Version == u.Installed) a->Version = version;
          }
          u.Replaced.clear();
          c.agentsChanged();
          out.Success = true;
          out.RestoredVersion = u.Previous;
          out.PreviousVersion = u.Installed;
          out.Message = "Rolled back to " + u.Previous;
          // The audit text uses Installed and Previous before they are reassigned below.
          c.audit({.eventType = "update.rolled_back",
                   .category = "system",
                   .severity = "warning",
                   .action = "Rolled agent software back " + u.Installed + " -> " + u.Previous,
                   .resourceType = "agent_release",
                   .resourceId = u.Previous,
                   .metadata = {{"restoredVersion", text(u.Previous)},
                                {"replacedVersion", text(u.Installed)}}},
                  actorOf(request));
          // Installed is taken from the response copy because Previous is cleared next, so a
          // second rollback finds nothing to undo.
          u.Installed = out.RestoredVersion;
          u.Previous.clear();
          return out;
        }));
      });
}

}  // namespace pvx::sandbox::dashboard

namespace pvx::sandbox {

// Reads "MAJOR.MINOR.PATCH" with an optional leading 'v' into three numbers; "v1.2.3-rc1" gives
// {1,2,3}, while "1.2", "1.2.3x" and "dev" give nullopt.
std::optional<std::array<long, 3>> parseVersion(std::string_view version) {
  if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  std::array<long, 3> parts{};
  for (size_t i = 0; i < 3; ++i) {
    auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), parts[i]);
    // Each part needs at least one digit; a missing number, or one too large for long, ends the
    // parse.
    if (ec != std::errc() || end == version.data()) return std::nullopt;
    version.remove_prefix(static_cast<size_t>(end - version.data()));
    if (i < 2) {
      // The first two parts must each be followed by '.'.
      if (version.empty() || version.front() != '.') return std::nullopt;
      version.remove_prefix(1);
    }
  }
  // After the third part only the end, '-' or '+' is accepted, and whatever follows is ignored, so
  // "1.2.3+build" and "1.2.3-rc1" both give {1,2,3} and compare equal.
  if (!version.empty() && version.front() != '-' && version.front() != '+') return std::nullopt;
  return parts;
}

}  // namespace pvx::sandbox
