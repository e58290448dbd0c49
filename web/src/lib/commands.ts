// The pages' calls held to the native command table: the generated types (native.gen.ts, made by
// the build from the table's description) make a wrong command name, argument key or argument type
// a compile error. The answer's type stays the caller's.
import type { Bridge } from "./bridge";
import type { CommandCall } from "./native.gen";

export type Call = <T>(...call: CommandCall) => Promise<T>;

/** The bridge's invoke, typed by the command table (only its type changes). */
export function commandCall(bridge: Bridge): Call {
  return bridge.invoke as Call;
}
