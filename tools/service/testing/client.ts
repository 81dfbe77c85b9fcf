/** What Pelmora says about itself in every request. */
export const IDENTITY = {
  "x-pelmora-client": "desktop",
  "x-pelmora-client-version": "1.0.0",
  "x-pelmora-client-channel": "web",
  "x-pelmora-client-platform": "windows",
};
