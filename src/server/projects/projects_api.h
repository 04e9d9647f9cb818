#pragma once
// Projects: listing, creation, changes with their history, key rotation,
// deletion with the project's files, and the signed-identify secret.
#include <cstdint>
#include <optional>

#include "server/core/core.h"
#include "server/projects/identify.h"
#include "server/projects/projects.h"
#include "store/actor.h"
#include "store/projects/project.h"

namespace tvn {

class ProjectsApi {
 public:
  explicit ProjectsApi(Core& core);
  ProjectsApi(const ProjectsApi&) = delete;
  ProjectsApi& operator=(const ProjectsApi&) = delete;

  // Every project save passes these two: the record is cleaned and stored, the
  // cached policy cleared, the history written (a failed history write is
  // only logged).
  [[nodiscard]] Result<Project> saveNewProject(const Actor& by, const ProjectInput& fields);
  [[nodiscard]] Result<Project> saveProject(std::int64_t id, const Actor& by,
                                            const ProjectInput& fields);
  // The project named by the path value "id"; nullopt when the answer (400 or
  // 404) has been written.
  std::optional<Project> projectForTasks(http::Response& w, const http::Request& r);
  // The verified identify id and lower-cased e-mail address of a tester
  // request's headers; project comes from the public guard.
  VerifiedIdentity testerContact(const http::Request& r, const Project& project);

 private:
  void routes();
  void listProjects(http::Response& w, const http::Request& r);
  void createProject(http::Response& w, const http::Request& r);
  void getProject(http::Response& w, const http::Request& r);
  void updateProject(http::Response& w, const http::Request& r);
  void deleteProject(http::Response& w, const http::Request& r);
  void rotateProjectKey(http::Response& w, const http::Request& r);
  void projectHistory(http::Response& w, const http::Request& r);
  void getIdentifySecret(http::Response& w, const http::Request& r);
  void setIdentifySecret(http::Response& w, const http::Request& r);

  Core& core_;
  Store& store_;
  const Config& cfg_;
  InstanceKey& key_;
};

}  // namespace tvn
