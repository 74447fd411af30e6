// Compiled by `tsc --noEmit` in `npm test`, never run: the ES module entry
// types the same classes and functions, named and as the default export.
import keldra, { Engine, Value } from 'keldra';

const named: Value = new Engine().eval({ '==': [1, 1] }, {});
const viaDefault: Value = new keldra.Engine().compile({ var: 'a' }).evaluate({ a: 1 });
const same: typeof Engine = keldra.Engine;
void [named, viaDefault, same];
