#pragma once
// Projects and their change history (records in store/projects/project.h). Not
// found is errNotFound(); CreateProject and UpdateProject clean the record first
// and write the stored values back into it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/actor.h"
#include "store/core.h"
#include "store/projects/project.h"

namespace tvn {

class ProjectOps : public virtual StoreCore {
 public:
  [[nodiscard]] Result<std::vector<Project>> ListProjects();
  [[nodiscard]] Result<Project> GetProject(std::int64_t id);
  [[nodiscard]] Result<Project> ProjectByKey(std::string_view key);
  [[nodiscard]] Result<void> CreateProject(Project& p);
  // Never touches the key, the identify secret or the creation time.
  [[nodiscard]] Result<void> UpdateProject(Project& p);
  [[nodiscard]] Result<std::string> RotateProjectKey(std::int64_t id);
  // stored: the encrypted form of the secret, or "" to switch signing off.
  [[nodiscard]] Result<void> SetIdentifySecret(std::int64_t id, std::string_view stored);
  // The rows that refer to the project go with it; files are the caller's.
  [[nodiscard]] Result<void> DeleteProject(std::int64_t id);
  // Appends the entries (field, from, to) in one transaction with one time.
  [[nodiscard]] Result<void> AddProjectHistory(std::int64_t projectID, const Actor& by,
                                               std::span<const ProjectChange> changes);
  // The newest entries first.
  [[nodiscard]] Result<std::vector<ProjectChange>> ListProjectHistory(std::int64_t projectID,
                                                                      std::int64_t limit);
  // Every distinct origin of every project, projects in name order (ASCII
  // letters without regard to case), each project's origins in stored order.
  [[nodiscard]] Result<std::vector<std::string>> AllProjectOrigins();

 protected:
  ProjectOps() = default;
};

}  // namespace tvn
