// The gurobipy generator: a plain Python class, GurobiCodeGenerator, whose
// methods are C++ functions spread over the subsystem folders. The pieces
// every folder uses: the generator view (gen.hpp), the method list with its
// call wrappers (methods.hpp), dispatch by node kind (dispatch.hpp), the
// node reader (node.hpp), the declaration index (declaration_index.hpp),
// the run of generate_code (run.hpp) and the emitter's scopes (scope.hpp).
#pragma once

#include "core/declaration_index.hpp"
#include "core/dispatch.hpp"
#include "core/gen.hpp"
#include "core/methods.hpp"
#include "core/node.hpp"
#include "core/run.hpp"
#include "core/run.hpp"
#include "core/scope.hpp"
