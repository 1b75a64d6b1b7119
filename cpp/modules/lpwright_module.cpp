// zemlo.lpwright: the SciPy-side entry point and its export list.
#include "scipy_front/lpwright.hpp"

#include <string>

namespace nb = nanobind;

// The binding layer's own init function gets another name; the importer's
// entry point below runs the module's imports first and then calls it.
#define PyInit_lpwright zemlo_bindings_init_lpwright
// (nanobind's own signature takes the module by value.)
// NOLINTNEXTLINE(performance-unnecessary-value-param)
NB_MODULE(lpwright, m) {
    zemlo::init_keys();
    nb::str name = nb::borrow<nb::str>(m.attr("__name__"));
    std::string prefix = zemlo::str_of(name.attr("rpartition")(".")[0]);
    if (!prefix.empty())
        prefix += ".";
    auto sibling = [&](const char* module) {
        return prefix + module;
    };

    m.attr("logging") = nb::module_::import_("logging");
    m.attr("build_highs_model") =
        zemlo::import_from(sibling("lpdirect").c_str(), "build_highs_model");
    m.attr("export_linear_problem") =
        zemlo::import_from(sibling("lpdirect").c_str(), "export_linear_problem");
    m.attr("SciPyCodeGeneratorBase") =
        zemlo::import_from(sibling("lpwright_base").c_str(), "SciPyCodeGeneratorBase");
    m.attr("LinearProblem") = zemlo::import_from(sibling("lpwright_csc").c_str(), "LinearProblem");
    m.attr("SciPyCSCCodeGenerator") =
        zemlo::import_from(sibling("lpwright_csc").c_str(), "SciPyCSCCodeGenerator");
    m.attr("SemanticError") = zemlo::import_from(sibling("modelfault").c_str(), "SemanticError");
    m.attr("logger") = m.attr("logging").attr("getLogger")(name);
    m.attr("SciPyCodeGenerator") = zemlo::scipy::make_factory_class(m);

    nb::list all;
    for (const char* n :
         {"SciPyCodeGenerator", "SciPyCSCCodeGenerator", "LinearProblem", "build_highs_model",
          "export_linear_problem", "SciPyCodeGeneratorBase", "SemanticError"})
        all.append(n);
    m.attr("__all__") = all;
}

// The importer's entry point; see PyInit_mipwright.
#undef PyInit_lpwright
extern "C" NB_EXPORT PyObject* PyInit_lpwright(void) {
    if (!zemlo::run_imports("import logging\n"
                            "from zemlo.lpdirect import build_highs_model, export_linear_problem\n"
                            "from zemlo.lpwright_base import SciPyCodeGeneratorBase\n"
                            "from zemlo.lpwright_csc import LinearProblem, SciPyCSCCodeGenerator\n"
                            "from zemlo.modelfault import SemanticError\n"))
        return nullptr;
    return zemlo_bindings_init_lpwright();
}
