#pragma once
// The whole statement tree.

#include "kestro_core/ast/box.hpp"
#include "kestro_core/ast/common.hpp"
#include "kestro_core/ast/conditions.hpp"
#include "kestro_core/ast/custom.hpp"
#include "kestro_core/ast/ddl.hpp"
#include "kestro_core/ast/dml.hpp"
#include "kestro_core/ast/expr.hpp"
#include "kestro_core/ast/query.hpp"
#include "kestro_core/ast/tcl.hpp"
#include "kestro_core/ast/value.hpp"
