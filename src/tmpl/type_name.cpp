/*
 * Spells types in Go's notation, with one overload for a runtime value and one for a declared
 * parameter. The value overload switches on kind, then refines by bit width or content kind. For a
 * function value it builds a signature by calling the parameter overload on each fixed parameter.
 */
#include "tmpl/type_name.hpp"

namespace tmpl {

std::string goTypeName(const Value& v) {
  switch (v.kind()) {
    case Kind::Nil:
      return "<nil>";
    case Kind::Bool:
      return "bool";
    case Kind::Int:
      // Width 0 marks the plain type and adds no suffix: bits 0 gives int, bits 8 gives int8.
      return v.bits() == 0 ? "int" : "int" + std::to_string(v.bits());
    case Kind::Uint:
      return v.bits() == 0 ? "uint" : "uint" + std::to_string(v.bits());
    case Kind::Float:
      return v.bits() == 32 ? "float32" : "float64";
    case Kind::String:
      switch (v.contentKind()) {
        case ContentKind::Plain:
          return "string";
        case ContentKind::HTML:
          return "template.HTML";
        case ContentKind::HTMLAttr:
          return "template.HTMLAttr";
        case ContentKind::JS:
          return "template.JS";
        case ContentKind::JSStr:
          return "template.JSStr";
        case ContentKind::CSS:
          return "template.CSS";
        case ContentKind::URL:
          return "template.URL";
        case ContentKind::Srcset:
          return "template.Srcset";
      }
      return "string";
    case Kind::Bytes:
      return "[]uint8";
    case Kind::List:
    case Kind::Map:
    case Kind::Record:
      // The name stored at construction, so a nil list still reports its element type.
      return v.typeName();
    case Kind::Time:
      return "time.Time";
    case Kind::Func: {
      const Function& f = v.asFunc();
      std::string s = "func(";
      for (std::size_t i = 0; i < f.params.size(); ++i) {
        if (i > 0) s += ", ";
        s += goTypeName(f.params[i]);
      }
      // The comma is needed only after a fixed parameter: func(int, ...) against func(...).
      if (f.variadic) s += f.params.empty() ? "..." : ", ...";
      s += ") (interface {}, error)";
      return s;
    }
  }
  return "?";
}

std::string goTypeName(ParamType t) {
  switch (t) {
    case ParamType::Any:
      return "interface {}";
    case ParamType::Bool:
      return "bool";
    case ParamType::Int:
      return "int";
    case ParamType::Int64:
      return "int64";
    case ParamType::Float64:
      return "float64";
    case ParamType::String:
      return "string";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

}  // namespace tmpl
