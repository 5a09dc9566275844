#pragma once
// A route's long operation as the job of the request's task (the query parameter "id"): the job
// is registered under the id before the work starts, so /progress/:id reads its fraction done
// and /cancel/:id stops it at its next check (a cancel that came before the request stops it at
// once); the work gets the job's Progress view. The job ends with the request: done when the work
// returns, else cancelled or failed with the error's code, and the error goes on to the route's
// error boundary, which answers it with the same code. A route that answers an error without
// throwing (a full preview queue, 503) fails its job with that answer's message and code.
//
//   RunJob(c, "split", [&](jobs::Progress& work) { Answer(c, meshops::Split(mesh, work.Part(0.8))); });
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "core/job.hpp"
#include "web/router.hpp"

namespace stiltwork::web {

// Fails the job with the error the route answered (an error status without an exception).
void FailWithAnswer(jobs::Job& job, const httplib::Response& res);

template <class Work>
void RunJob(const Context& c, std::string_view kind, Work&& work) {
    std::shared_ptr<jobs::Job> job = jobs::Start(c.Query("id"), std::string(kind));
    struct End {
        jobs::Job& job;
        ~End() { job.Finish(); }
    } end{*job};
    jobs::Progress progress(*job);
    try {
        progress.Check();
        work(progress);
    } catch (const std::exception& e) {
        job->FailWith(e);
        throw;
    } catch (...) {
        job->Fail("unknown error");
        throw;
    }
    if (c.res.status >= 400) FailWithAnswer(*job, c.res);
}

}  // namespace stiltwork::web
