// The plate document's routes (docs/document-routes.md): edits and reads of the plate the server
// holds. The editor sends settings and store ids, never a mesh the server holds; it fetches
// meshes only to draw them, at the detail it draws. Long requests run inside one job under the
// task id "id" (progress at /progress/:id, cancel at /cancel/:id). Failures answer as every
// route does, {"message": text, "code": what kind}; a document the server does not hold (it
// started again, or dropped the document unused) answers status 404, so that the client knows
// to send its document again.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/job.hpp"
#include "core/log.hpp"
#include "core/nesting.hpp"
#include "document/document.hpp"
#include "document/model_steps.hpp"
#include "document/plate_steps.hpp"
#include "document/proposals.hpp"
#include "document/runner.hpp"
#include "geometry/manipulate.hpp"
#include "meshops/health.hpp"
#include "slicer/detect/cups.hpp"
#include "supports/tree_mesh.hpp"
#include "web/answer.hpp"
#include "web/routes.hpp"
#include "web/task_control.hpp"
#include "web/upload.hpp"

namespace stiltwork::web {

namespace {

using document::BadInput;
using document::Step;

// A document id the server holds no document for: the client's cue to send it again.
class UnknownDocument : public BadInput {
  public:
    using BadInput::BadInput;
};

std::shared_ptr<document::Document> Doc(Context& c) {
    const std::string id = c.Param("doc");
    if (!document::IsDocumentID(id)) throw BadInput(fmt::format("\"{}\" is no document id", id));
    auto doc = document::FindDocument(id);
    if (!doc) throw UnknownDocument(fmt::format("no document {}", id));
    return doc;
}

// The handler, an unknown document answered 404 {"message", "code": "bad_input"} (every other
// failure goes on to the router's answer of status 500).
Handler KnownDocument(void (*handler)(Context&)) {
    return [handler](Context& c) {
        try {
            handler(c);
        } catch (const UnknownDocument& e) {
            c.Error(e.what(), 404);
        }
    };
}

const document::Model& ModelOf(const document::Contents& contents, Context& c) {
    const document::Model* m = contents.Find(c.Query("model"));
    if (!m) throw BadInput(fmt::format("no model \"{}\" in the document", c.Query("model")));
    return *m;
}

Step StepOf(Context& c, std::initializer_list<Step> allowed) {
    auto step = document::StepNamed(c.Query("step"));
    if (step)
        for (Step s : allowed)
            if (s == *step) return s;
    throw BadInput(fmt::format("no step \"{}\" here", c.Query("step")));
}

// A JSON body, its nesting checked before it is decoded (the decoder recurses).
nlohmann::json BodyJSON(Context& c, std::string_view what) {
    try {
        core::CheckJSONNesting(c.req.body);
        return nlohmann::json::parse(c.req.body);
    } catch (const nlohmann::json::exception& e) {
        throw BadInput(fmt::format("the {} is no JSON: {}", what, e.what()));
    } catch (const Error& e) {
        throw BadInput(fmt::format("the {}: {}", what, e.what()));
    }
}

nlohmann::ordered_json States(const document::Contents& contents) {
    nlohmann::ordered_json models = nlohmann::ordered_json::object();
    const auto grid = contents.Grid();
    for (const auto& m : contents.models) {
        nlohmann::ordered_json states;
        for (auto [step, state] : document::StatesOf(m, grid))
            states[std::string(document::Name(step))] = document::Name(state);
        models[m.key] = std::move(states);
    }
    return {{"models", std::move(models)}};
}

void PutDocument(Context& c) {
    const std::string id = c.Param("doc");
    if (!document::IsDocumentID(id)) throw BadInput(fmt::format("\"{}\" is no document id", id));
    document::Contents contents = document::ContentsFromJSON(BodyJSON(c, "document"));
    document::ResolveStoredObjects(contents.models);
    auto doc = document::OpenDocument(id);
    doc->Replace(contents);
    c.JSON(States(contents));
}

void GetDocument(Context& c) {
    auto doc = Doc(c);
    const auto contents = doc->Read();
    auto answer = States(contents);
    answer["document"] = document::ToJSON(contents);
    auto sliced = doc->Sliced();
    answer["plate"] = {{"slice", sliced && sliced->key == document::PlateKey(contents) ? "done" : "stale"}};
    c.JSON(answer);
}

// Drops the document and every kept result only it used (a client that is done with its plate).
void DeleteDocument(Context& c) {
    auto doc = Doc(c);
    document::DropDocument(doc->ID());
    c.JSON({{"dropped", doc->ID()}});
}

void RunSteps(Context& c) {
    auto doc = Doc(c);
    const auto contents = doc->Read();
    const auto& model = ModelOf(contents, c);
    const Step step =
        StepOf(c, {Step::Repair, Step::Orient, Step::Hollow, Step::Drill, Step::Points, Step::Tree, Step::Baseplate});
    RunJob(c, "document", [&](jobs::Progress& work) {
        jobs::HeavyWork heavy;
        document::Runner runner(doc->ID(), contents, work);
        auto result = runner.Run(model.key, step);
        nlohmann::ordered_json answer{{"step", document::Name(step)}, {"state", "done"}};
        if (int(step) >= int(Step::Repair) && model.repair) {
            auto repaired = runner.Run(model.key, Step::Repair);
            answer["report"] = repaired->report;
        }
        if (int(step) >= int(Step::Points) && model.supports) answer["tree"] = result->TreeJSON();
        c.JSON(answer);
    });
}

void OrientModel(Context& c) {
    auto doc = Doc(c);
    const auto contents = doc->Read();
    const auto& model = ModelOf(contents, c);
    RunJob(c, "document", [&](jobs::Progress& work) {
        jobs::HeavyWork heavy;
        auto proposal = document::ProposeOrientation(doc->ID(), contents, model, work);
        c.JSON({{"matrix", document::ColumnsOf(proposal.matrix)}, {"fits", proposal.fits}});
    });
}

void Arrange(Context& c) {
    auto doc = Doc(c);
    const nlohmann::json body = c.req.body.empty() ? nlohmann::json::object() : BodyJSON(c, "arrangement");
    if (!body.is_object()) throw BadInput("the arrangement must be a JSON object");
    std::map<std::string, int> copies;
    if (body.contains("copies") && body["copies"].is_object())
        for (const auto& [key, n] : body["copies"].items()) {
            if (!n.is_number_integer()) throw BadInput(fmt::format("copies of {} must be a whole number", key));
            copies[key] = n.get<int>();
        }
    RunJob(c, "document", [&](jobs::Progress& work) {
        jobs::HeavyWork heavy;
        auto arranged = document::Arrange(doc->ID(), doc->Read(), copies, work);
        nlohmann::ordered_json matrices = nlohmann::ordered_json::object();
        for (const auto& [key, list] : arranged.placements) {
            auto& out = matrices[key] = nlohmann::ordered_json::array();
            for (const auto& m : list) out.push_back(nlohmann::ordered_json(document::ColumnsOf(m)));
        }
        c.JSON({{"matrices", std::move(matrices)}, {"fit", arranged.fit}, {"copies", arranged.copies}});
    });
}

void Health(Context& c) {
    auto doc = Doc(c);
    const auto contents = doc->Read();
    const auto& model = ModelOf(contents, c);
    document::Runner runner(doc->ID(), contents);
    c.JSON(meshops::ToJSON(meshops::CheckHealth(*runner.Run(model.key, Step::Repair)->mesh)));
}

void Split(Context& c) {
    auto doc = Doc(c);
    const auto contents = doc->Read();
    const auto& model = ModelOf(contents, c);
    RunJob(c, "document", [&](jobs::Progress& work) {
        jobs::HeavyWork heavy;
        c.JSON({{"objects", document::SplitModel(doc->ID(), contents, model, work)}});
    });
}

void ModelMesh(Context& c) {
    auto doc = Doc(c);
    const auto contents = doc->Read();
    const auto& model = ModelOf(contents, c);
    const Step step = StepOf(c, {Step::Original, Step::Repair, Step::Orient, Step::Hollow, Step::Drill});
    document::Runner runner(doc->ID(), contents);
    auto result = runner.Run(model.key, step);
    MeshAnswer(c, result->mesh->AsTris().RawReader());
}

void SupportSolids(Context& c) {
    auto doc = Doc(c);
    const auto contents = doc->Read();
    const auto& model = ModelOf(contents, c);
    if (!model.supports) throw BadInput(fmt::format("model {} has no supports", model.key));
    int segments = 10;
    if (!c.Query("segments").empty()) {
        try {
            segments = std::stoi(c.Query("segments"));
        } catch (const std::exception&) {
            segments = 0;
        }
        if (segments < 3 || segments > 64) throw BadInput("segments must be from 3 to 64");
    }
    document::Runner runner(doc->ID(), contents);
    auto result = runner.Run(model.key, Step::Baseplate);
    geometry::Mesh solids = supports::MergeResult(*result->build, segments);
    if (result->baseplate) solids.MergeWithBoundaries(*result->baseplate);
    MeshAnswer(c, std::move(solids.AsTris()).RawReader());
}

// Cups and traps of the model as it stands: its mesh after drilling, placed by its matrix,
// checked at layers 0.1 mm apart; answers what /cup answers for that placed mesh.
void Cups(Context& c) {
    auto doc = Doc(c);
    const auto contents = doc->Read();
    const auto& model = ModelOf(contents, c);
    RunJob(c, "cups", [&](jobs::Progress& work) {
        jobs::HeavyWork heavy;
        document::Runner runner(doc->ID(), contents, work.Part(0.3));
        geometry::Mesh placed = *runner.Run(model.key, Step::Drill)->mesh;
        if (!(model.matrix == geometry::Identity)) geometry::manipulate::Apply(placed, model.matrix);
        AsModel(placed);  // welded and checked as /cup takes its upload
        auto issues = slicer::detect::Detect(placed, 0.1f, work.Part(0.6));
        work.Check();
        c.res.status = 200;
        c.res.set_content(slicer::detect::ToJSON(issues).dump(), "application/json");
    });
}

void Slice(Context& c) {
    auto doc = Doc(c);
    // The document's steps run as the request's job, which then hands its task id over to the
    // layer job (SlicePlate ends it first).
    auto job = jobs::Start(c.Query("id"), "document");
    jobs::HeavyWork heavy;
    try {
        jobs::Progress(*job).Check();
        c.JSON(document::SlicePlate(*doc, *job));
    } catch (const std::exception& e) {
        job->FailWith(e);
        job->Finish();
        throw;
    }
}

void Print(Context& c) {
    auto doc = Doc(c);
    std::filesystem::path file;
    {
        jobs::HeavyWork heavy;  // a whole plate's layers pass through memory
        file = document::WritePrint(*doc, c.Query("ext"));
        jobs::ReturnFreedMemory();
    }
    // The answer streams from the file it has opened: its folder can go at once.
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    std::error_code ec;
    const auto size = static_cast<size_t>(std::filesystem::file_size(file, ec));
    std::filesystem::remove_all(file.parent_path(), ec);
    if (!*in) Fail("cannot open the print file");
    c.res.status = 200;
    c.res.set_header("Content-Disposition", "attachment; filename=\"" + file.filename().string() + "\"");
    c.res.set_content_provider(size, kBinary, [in](size_t offset, size_t length, httplib::DataSink& sink) {
        char piece[1 << 16];
        in->seekg(std::streamoff(offset));
        in->read(piece, std::streamsize(std::min(length, sizeof piece)));
        const auto n = size_t(in->gcount());
        return n > 0 && sink.write(piece, n);
    });
}

}  // namespace

void InstallDocumentRoutes(Router::Group& api) {
    api.Add("PUT", "/document/:doc", PutDocument);
    api.Get("/document/:doc", KnownDocument(GetDocument));
    api.Add("DELETE", "/document/:doc", KnownDocument(DeleteDocument));
    api.Post("/document/:doc/run", KnownDocument(RunSteps));
    api.Post("/document/:doc/orient", KnownDocument(OrientModel));
    api.Post("/document/:doc/arrange", KnownDocument(Arrange));
    api.Get("/document/:doc/health", KnownDocument(Health));
    api.Post("/document/:doc/split", KnownDocument(Split));
    api.Get("/document/:doc/mesh", KnownDocument(ModelMesh));
    api.Get("/document/:doc/supports", KnownDocument(SupportSolids));
    api.Post("/document/:doc/cups", KnownDocument(Cups));
    api.Post("/document/:doc/slice", KnownDocument(Slice));
    api.Action("/document/:doc/print", KnownDocument(Print));
}

}  // namespace stiltwork::web
