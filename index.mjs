// ES module entry of keldra: the CommonJS module's own objects, so `import`
// and `require` hand out the same classes and functions.
import keldra from './index.js';

export const { DataHandle, Engine, Rule, Session, apply, builtinOperatorNames } = keldra;
export default keldra;
