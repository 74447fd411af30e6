// Type declarations of the ES module entry: the CommonJS module's exports,
// named and as the default export.
import * as keldra from './index.js';

export * from './index.js';
export default keldra;
