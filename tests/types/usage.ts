// Compiled by `tsc --noEmit` in `npm test`, never run: it touches every
// class, method and record of the typings the way an application would, and
// the `@ts-expect-error` lines hold the typings to what the module refuses.
import keldra, {
  ArgumentError, CompileError, DataHandle, Diagnostic, Engine, EngineConfig, EngineOptions, KeldraError,
  MeteredResult, OperatorDescription, Rule, RuleFacts, Session, SettledResult, TraceDocument, TraceStep, Value,
  apply, builtinOperatorNames,
} from 'keldra';

const config: EngineConfig = {
  preset: 'safe_arithmetic',
  ops_budget: 100000,
  truthy_evaluator: 'python',
  numeric_coercion: { empty_string_to_zero: false, null_to_zero: true, bool_to_number: true, reject_non_numeric: false },
  max_recursion_depth: 64,
  loose_equality_errors: false,
  missing_var: 'error',
  arithmetic_nan_handling: 'return_null',
  division_by_zero: 'throw_error',
};
const options: EngineOptions = {
  config, templating: true, templateKeyEscape: '$', strictOperatorNames: true, families: ['ExtString', 'Tensor'],
};
// @ts-expect-error: family words are the exact upper-camel-case names
const badFamily: EngineOptions = { families: ['ext-string'] };
void badFamily;
// @ts-expect-error: a misspelt option, which the module itself ignores
new Engine({ conifg: { ops_budget: 5 } });

const engine = new Engine(options, { double: (args: string) => JSON.stringify(JSON.parse(args)[0] * 2) });
new Engine();
new Engine(null, null);
new Engine({ config: '{"ops_budget": 10}' });
const names: string[] = engine.customOperatorNames();

const rule: Rule = engine.compile({ double: [{ var: 'n' }] });
const rules: Rule[] = [rule, engine.compileStrict({ var: 'a' }), engine.compileTemplate({ a: 1, b: { var: 'b' } }),
  engine.compileChecked('{"var": "a"}')];
const diagnostics: Diagnostic[] = engine.check({ mapp: [1] }, 'strict');
engine.check({ var: 'a' });
for (const d of diagnostics) {
  const words: string = `${d.code} ${d.severity} ${d.message} ${d.pointer} ${d.operator ?? ''}`;
  void words;
}

const value: Value = engine.eval({ '+': [1, 2] }, {});
const text: string = engine.evalStr({ var: 'a' }, '{"a": 1}');
const metered: MeteredResult = engine.evalMetered({ var: 'a' }, { a: 1 }, 10);
const meteredText: string = metered.result;
const ops: number = metered.ops;
const truth: boolean = engine.truthy([]);
const described: OperatorDescription[] = engine.operators();
for (const o of described) {
  const parts = [o.name, o.aliases.join(), o.family, o.feature, o.min_args, o.max_args, o.reads_context, o.effect,
    o.cost, o.scoped_arg];
  void parts;
}

const handle: DataHandle = new DataHandle('{"n": 21}');
const fromValue: DataHandle = DataHandle.fromValue({ n: 21 });
const handleBytes: number = handle.allocatedBytes;
// @ts-expect-error: a handle's size is a read-only property
handle.allocatedBytes = 0;

const results: Value[] = [rule.evaluate({ n: 1 }), rule.evaluateData(handle)];
const texts: string[] = [rule.evaluateStr('{"n": 1}'), rule.evaluateDataStr(fromValue)];
const ruleMetered: MeteredResult = rule.evaluateMetered({ n: 1 }, null);
rule.evaluateMetered({ n: 1 });
const pending: Promise<string> = rule.evaluateStrAsync('{"n": 2}');
const facts: RuleFacts = rule.facts();
const factParts = [facts.computed_reads, facts.custom_operators, facts.deterministic, facts.operators, facts.reads,
  facts.reads_complete, facts.reads_data];

const session: Session = engine.session();
const sessionValues: Value[] = [session.evaluate(rule, { n: 1 }), session.evaluateData(rule, handle)];
const sessionTexts: string[] = [session.evaluateStr(rule, '{"n": 1}'), session.evaluateDataStr(rule, handle)];
const numbers: number[] = [session.evaluateInt(rule, handle), session.evaluateFloat(rule, handle),
  session.evaluateNumber(rule, handle)];
const flags: boolean[] = [session.evaluateBool(rule, handle), session.evaluateTruthy(rule, handle)];
const settled: SettledResult[] = [...session.evaluateMany(rules, handle), ...session.evaluateBatch(rule, [handle])];
for (const s of settled) {
  if (s.status === 'fulfilled') {
    const json: string = s.value;
    void json;
  } else {
    const why: string = `${s.reason.tag}: ${s.reason.message} ${s.reason.operator ?? ''}`;
    void why;
  }
}
session.reset();
const sessionBytes: number = session.allocatedBytes();

const trace: TraceDocument = JSON.parse(engine.evaluateWithTrace('{"var": "a"}', '{"a": 1}', 'strict'));
engine.evaluateWithTrace('1', '{}');
const steps: TraceStep[] = trace.steps;
const stepParts = steps.map((s) => [s.step_id, s.node_id, s.context, s.result, s.error, s.iteration_index,
  s.iteration_total]);
const tree: string = trace.expression_tree.expression + trace.expression_tree.children.map((c) => c.id).join();
const traceParts = [trace.result, trace.error, trace.pointers?.['0'], trace.structured_error?.type,
  trace.structured_error?.message, trace.structured_error?.variable, trace.structured_error?.level,
  trace.structured_error?.thrown, trace.structured_error?.index, trace.structured_error?.length,
  trace.structured_error?.budget, trace.structured_error?.spent, trace.structured_error?.operator,
  trace.structured_error?.node_ids];

try {
  engine.compileChecked({ mapp: [1] });
} catch (err) {
  const e = err as CompileError;
  const found: Diagnostic[] = e.diagnostics;
  const kind: 'CompileError' = e.errorType;
  void [found, kind, e.name, e.code, e.message];
}
try {
  engine.eval({ var: 'missing' }, {});
} catch (err) {
  const e = err as KeldraError;
  const where = e.path?.map((l) => [l.nodeId, l.operator, l.argIndex, l.jsonPointer]);
  void [where, e.name, e.code, e.errorType, e.operator, e.nodeIds, e.budget, e.spent, e.message];
}
try {
  // @ts-expect-error: a session's data handles must be handles
  session.evaluateInt(rule, { n: 1 });
} catch (err) {
  const e = err as ArgumentError;
  void [e.code, e.message];
}

const applied: Value = apply({ var: 'a' }, '{"a": 1}');
const builtins: string[] = builtinOperatorNames();
const sameEngine: typeof Engine = keldra.Engine;

void [names, value, text, meteredText, ops, truth, handleBytes, results, texts, ruleMetered, pending, factParts,
  sessionValues, sessionTexts, numbers, flags, sessionBytes, stepParts, tree, traceParts, applied, builtins,
  sameEngine, keldra.Rule, keldra.Session, keldra.DataHandle, keldra.apply, keldra.builtinOperatorNames];
