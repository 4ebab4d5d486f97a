// Entry of the init-script bundle: installs the fake before any page script runs.
import { installFakeBridge } from './fakeBridge';

installFakeBridge();
