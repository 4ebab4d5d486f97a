declare module 'virtual:flag-files' {
  const files: Record<string, string>;
  export default files;
}
