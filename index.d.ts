// Type declarations of keldra, a rule engine for JSON rules delivered as a
// native Node.js module: the CommonJS module (`require('keldra')`).
// index.d.mts presents the same declarations to `import`.

/**
 * A value as the engine hands it back: JSON, with integers beyond
 * ±(2^53 - 1) as BigInts. Object keys come in byte order.
 */
export type Value = null | boolean | number | bigint | string | Value[] | { [key: string]: Value };

/**
 * What the engine accepts as a rule or as data: a JavaScript value made of
 * objects (own enumerable properties), arrays, strings, numbers, BigInts,
 * booleans and null. Where a method reads data or a rule, a string is read as
 * JSON text.
 */
export type Input = unknown;

/** The families an engine can enable; `Core` is always on. */
export type OperatorFamily =
  | 'Core' | 'DateTime' | 'ExtString' | 'ExtArray' | 'ExtObject' | 'ExtControl' | 'ErrorHandling' | 'ExtMath'
  | 'Tensor' | 'Flagd';

/** How a rule is compiled or checked: with the engine's templating setting, without templating, or with it. */
export type CheckMode = 'engine' | 'strict' | 'template';

/** The configuration of an engine's evaluations; every key is optional. */
export interface EngineConfig {
  /** The record the other keys start from (default "default"). */
  preset?: 'default' | 'safe_arithmetic' | 'strict';
  /** Operations one evaluation may charge (an integer of at least 1); null or absent: no limit. */
  ops_budget?: number | bigint | null;
  /** Which values count as true (default "javascript"). */
  truthy_evaluator?: 'javascript' | 'python' | 'strict_boolean';
  /** How operands that are not numbers convert in arithmetic. */
  numeric_coercion?: {
    /** "" counts as 0 (default true). */
    empty_string_to_zero?: boolean;
    /** null counts as 0 (default true). */
    null_to_zero?: boolean;
    /** true and false count as 1 and 0 (default true). */
    bool_to_number?: boolean;
    /** Operands that are not numbers fail instead of converting (default false). */
    reject_non_numeric?: boolean;
  };
  /** Nested evaluations on one thread (through custom operators), at least 1 (default 256). */
  max_recursion_depth?: number;
  /** Loose comparisons of incomparable values fail instead of giving false (default true). */
  loose_equality_errors?: boolean;
  /** What reading a variable that is not there gives (default "null"). */
  missing_var?: 'null' | 'error';
  /** What arithmetic does with an operand that is not a number (default "throw_error"). */
  arithmetic_nan_handling?: 'throw_error' | 'ignore_value' | 'coerce_to_zero' | 'return_null';
  /** What division and modulo by zero give (default "return_saturated"). */
  division_by_zero?: 'return_saturated' | 'throw_error' | 'return_null' | 'return_infinity';
}

/** The options of `new Engine`; only own properties are read, `undefined` means absent. */
export interface EngineOptions {
  /** The configuration, as an object or its JSON text; null counts as absent. */
  config?: EngineConfig | string | null;
  /** Objects with several keys are output templates instead of errors (default false). */
  templating?: boolean;
  /** One character that, leading a template key, makes the key literal. */
  templateKeyEscape?: string;
  /**
   * Refuse a custom operator that could never run: one whose name a builtin
   * operator of an enabled family answers to, or that begins with the
   * template key escape (default false).
   */
  strictOperatorNames?: boolean;
  /** The operator families to enable (default all); a real array. */
  families?: OperatorFamily[];
}

/**
 * A custom operator: called on the engine's own thread with `this`
 * undefined and the JSON array text of its evaluated arguments; returns the
 * JSON text of its result. A thrown error fails the evaluation with
 * `errorType` "Custom".
 */
export type CustomOperator = (args: string) => string;

/** One finding of `Engine.check`, or of the CompileError of `compileChecked`. */
export interface Diagnostic {
  code:
    | 'Unparsable' | 'UnknownOperator' | 'NotAnOperator' | 'ArgumentForm' | 'ArgumentCount' | 'InvalidTimezone'
    | 'SimilarToOperator' | 'Compile' | 'OperatorCheck';
  /** The finding in words. */
  message: string;
  /** The operator key as written, when the finding concerns an operator call. */
  operator: string | null;
  /** JSON pointer into the rule; "" is the whole rule. */
  pointer: string;
  severity: 'error' | 'warning';
}

/** What a compiled rule reads and uses (`Rule.facts`). */
export interface RuleFacts {
  /** Some variable path is computed at run time. */
  computed_reads: boolean;
  /** Custom operators the rule calls, ascending. */
  custom_operators: string[];
  /** Same data, same result: no clock and no custom operator. */
  deterministic: boolean;
  /** Builtin operators the rule uses, by primary name, ascending. */
  operators: string[];
  /** Data paths read, each as its segments; none extends another. */
  reads: string[][];
  /** `reads` lists every read. */
  reads_complete: boolean;
  /** The rule reads data at all. */
  reads_data: boolean;
}

/** One builtin operator of an engine (`Engine.operators`). */
export interface OperatorDescription {
  /** The accepted names after the first. */
  aliases: string[];
  cost: 'node' | 'bytes' | 'per_item' | 'n_log_n' | 'quadratic' | 'elements';
  effect: 'pure' | 'clock' | 'throws' | 'catches';
  family: OperatorFamily;
  /** The family's feature word ("ext-string", ...); null for Core. */
  feature: string | null;
  /** Most arguments; null when there is no limit. */
  max_args: number | null;
  min_args: number;
  /** The primary name. */
  name: string;
  /** The operator reads the data or the iteration scope itself. */
  reads_context: boolean;
  /** The argument evaluated once per item: its index, "last", or null. */
  scoped_arg: number | 'last' | null;
}

/** A result with the operations it charged. */
export interface MeteredResult {
  /** The result's JSON text. */
  result: string;
  /** Operations charged. */
  ops: number;
}

/** The error words of engine failures (`errorType`). */
export type EngineErrorType =
  | 'InvalidOperator' | 'InvalidArguments' | 'VariableNotFound' | 'InvalidContextLevel' | 'TypeError'
  | 'ArithmeticError' | 'Custom' | 'ParseError' | 'Thrown' | 'FormatError' | 'IndexOutOfBounds'
  | 'ConfigurationError' | 'BudgetExceeded';

/** Why a batch item failed. */
export interface StructuredError {
  /** The full message, with the operator suffix. */
  message: string;
  /** Present only when the error names its operator. */
  operator?: string;
  tag: EngineErrorType;
}

/** One item of `Session.evaluateMany` or `evaluateBatch`. */
export type SettledResult =
  | { status: 'fulfilled'; /** The result's JSON text. */ value: string }
  | { reason: StructuredError; status: 'rejected' };

/** One node on the way from the rule's root to the failing node. */
export interface ErrorLocation {
  /** The node's position among its parent's arguments. */
  argIndex: number | null;
  /** JSON pointer of the node in the rule; "" is the whole rule. */
  jsonPointer: string;
  nodeId: number;
  operator: string | null;
}

/** The thrown error of a failed compile or evaluation. */
export interface KeldraError extends Error {
  /** "EvaluateError", "ParseError" or, for a fault inside the module, "InternalError". */
  name: 'EvaluateError' | 'ParseError' | 'InternalError';
  /** Always "GenericFailure" for these errors. */
  code: 'GenericFailure';
  /** The kind: an engine word, "TypeMismatch" from a typed session method, or "InternalError". */
  errorType: EngineErrorType | 'TypeMismatch' | 'InternalError';
  /** The failing operator, when known. */
  operator: string | null;
  /** Compiled node ids, innermost first. */
  nodeIds: number[];
  /** Locations in the rule, root first; null when the rule did not compile. */
  path: ErrorLocation[] | null;
  /** BudgetExceeded only: the budget. */
  budget?: number;
  /** BudgetExceeded only: the operations charged, which crossed the budget. */
  spent?: number;
}

/** The error `Engine.compileChecked` throws: every finding of the check. */
export interface CompileError extends Error {
  name: 'CompileError';
  code: 'GenericFailure';
  errorType: 'CompileError';
  diagnostics: Diagnostic[];
}

/** A bad argument (wrong type, wrong class, unconvertible value): a plain Error with a Node-API status. */
export interface ArgumentError extends Error {
  /** The status, such as "InvalidArg", "StringExpected", "NumberExpected" or "ArrayExpected". */
  code: string;
}

/** One node of a trace's expression tree. */
export interface TraceExpression {
  id: number;
  /** The node's rule text. */
  expression: string;
  children: TraceExpression[];
}

/** One node evaluation of a trace. */
export interface TraceStep {
  step_id: number;
  node_id: number;
  /** The data in scope. */
  context: Value;
  /** null when the step failed. */
  result: Value;
  /** The error text, or null when the step succeeded. */
  error: string | null;
  /** Inside an iteration only: the item's index. */
  iteration_index?: number;
  /** Inside an iteration only: the number of items. */
  iteration_total?: number;
}

/** The failure of a traced run, in detail. */
export interface TraceError {
  type: EngineErrorType;
  /** The kind's text, without the operator suffix. */
  message: string;
  /** VariableNotFound: the path. */
  variable?: string;
  /** InvalidContextLevel: the level. */
  level?: number;
  /** Thrown: the thrown value. */
  thrown?: Value;
  /** IndexOutOfBounds: the index. */
  index?: number;
  /** IndexOutOfBounds: the length. */
  length?: number;
  /** BudgetExceeded: the budget. */
  budget?: number;
  /** BudgetExceeded: the operations charged. */
  spent?: number;
  operator?: string;
  /** Compiled node ids, failing node first. */
  node_ids?: number[];
}

/** The document `Engine.evaluateWithTrace` returns as JSON text (parse it with `JSON.parse`). */
export interface TraceDocument {
  /** The result, or null when the run failed. */
  result: Value;
  expression_tree: TraceExpression;
  steps: TraceStep[];
  /** The run's error text; present only when it failed. */
  error?: string;
  /** The run's error in detail; present only when it failed. */
  structured_error?: TraceError;
  /** Node id (decimal) to JSON pointer; present once the rule compiled. */
  pointers?: { [nodeId: string]: string };
}

/** Data converted once and read in place by many evaluations. */
export class DataHandle {
  /** Reads JSON text. Throws a ParseError when it does not parse. */
  constructor(text: string);
  /** Converts a JavaScript value. */
  static fromValue(value: Input): DataHandle;
  /** Bytes held by the handle's arena. */
  readonly allocatedBytes: number;
}

/** A compiled rule. Made by an `Engine`; keeps its engine alive. */
export class Rule {
  private constructor();
  /** Evaluates over data (a string is JSON text) and returns the result. */
  evaluate(data: Input): Value;
  /** Evaluates and returns the result's compact JSON text. */
  evaluateStr(data: Input): string;
  /** Evaluates with a budget of operations (absent: the engine's) and returns the result's text and the operations charged. */
  evaluateMetered(data: Input, budget?: number | null): MeteredResult;
  /** Evaluates over a data handle. */
  evaluateData(data: DataHandle): Value;
  /** Evaluates over a data handle and returns the result's JSON text. */
  evaluateDataStr(data: DataHandle): string;
  /** Evaluates JSON text on a worker of the Node.js pool; resolves with the result's JSON text. */
  evaluateStrAsync(data: string): Promise<string>;
  /** What the rule reads and uses. */
  facts(): RuleFacts;
}

/** An arena of its own over a share of its engine, for a steady stream of evaluations. */
export class Session {
  private constructor();
  /** Evaluates over data (a string is JSON text). */
  evaluate(rule: Rule, data: Input): Value;
  /** Evaluates and returns the result's JSON text. */
  evaluateStr(rule: Rule, data: Input): string;
  /** Evaluates over a data handle. */
  evaluateData(rule: Rule, data: DataHandle): Value;
  /** Evaluates over a data handle and returns the result's JSON text. */
  evaluateDataStr(rule: Rule, data: DataHandle): string;
  /** A whole number of magnitude at most 2^53 - 1, else a "TypeMismatch" error. */
  evaluateInt(rule: Rule, data: DataHandle): number;
  /** Any number, else a "TypeMismatch" error. */
  evaluateFloat(rule: Rule, data: DataHandle): number;
  /** The same as `evaluateFloat`. */
  evaluateNumber(rule: Rule, data: DataHandle): number;
  /** A boolean, else a "TypeMismatch" error. */
  evaluateBool(rule: Rule, data: DataHandle): boolean;
  /** The result's truth under the engine's truthiness rule. */
  evaluateTruthy(rule: Rule, data: DataHandle): boolean;
  /** Every rule over one handle; failures are rejected items, never thrown. */
  evaluateMany(rules: Rule[], data: DataHandle): SettledResult[];
  /** One rule over every handle; failures are rejected items, never thrown. */
  evaluateBatch(rule: Rule, data: DataHandle[]): SettledResult[];
  /** Frees the arena but its newest chunk. */
  reset(): void;
  /** Bytes held by the session's arena (a method; on `DataHandle` it is a property). */
  allocatedBytes(): number;
}

/** A configured engine: its options, families and custom operators. */
export class Engine {
  /** Throws on an unknown option value, family, configuration key or a custom operator that is not a function. */
  constructor(options?: EngineOptions | null, customOperators?: { [name: string]: CustomOperator } | null);
  /** Compiles with the engine's templating setting. */
  compile(rule: Input): Rule;
  /** Compiles with templating off. */
  compileStrict(rule: Input): Rule;
  /** Compiles with templating on. */
  compileTemplate(rule: Input): Rule;
  /** Checks, then compiles; throws a `CompileError` listing the findings. */
  compileChecked(rule: Input): Rule;
  /** The rule's findings; never throws for a defect of the rule. */
  check(rule: Input, mode?: CheckMode | null): Diagnostic[];
  /** Compiles and evaluates once. */
  eval(rule: Input, data: Input): Value;
  /** Compiles and evaluates once; returns the result's JSON text. */
  evalStr(rule: Input, data: Input): string;
  /** Compiles and evaluates once with a budget (absent: the engine's). */
  evalMetered(rule: Input, data: Input, budget?: number | null): MeteredResult;
  /** A value's truth under the engine's truthiness rule (a string is JSON text). */
  truthy(value: Input): boolean;
  /** The builtin operators of the enabled families, in id order. */
  operators(): OperatorDescription[];
  /** The names of the engine's custom operators, in no particular order. */
  customOperatorNames(): string[];
  /** A new session with an arena of its own. */
  session(): Session;
  /** Compiles afresh without optimisation and evaluates with every node recorded; returns a `TraceDocument` as JSON text. */
  evaluateWithTrace(rule: string, data: string, mode?: CheckMode | null): string;
}

/** Compiles and evaluates a rule on a default engine (no budget). */
export function apply(rule: Input, data: Input): Value;

/** Every builtin operator name and alias. */
export function builtinOperatorNames(): string[];

